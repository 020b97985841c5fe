#pragma once
#include <atomic>

namespace platform {

// The one place a process singleton of the receiver (the gp... globals and
// the classes' Instance()) is published. Every singleton follows one rule:
//
// - Created by engine start (or by a test), which owns the object; nothing
//   that merely reads a slot ever creates or frees its object.
// - Published by Claim: the object claims its slot in its constructor (or
//   the function that creates it claims it right after). The first object
//   claimed is the instance; a later one claims nothing and must not act as
//   the instance (it starts no thread of the instance and frees nothing of
//   it).
// - Read from any thread through Get (or the pointer operators). A reader
//   uses the object only while the engine runs: engine delete joins every
//   thread that reads a slot before the object is released and freed, so a
//   pointer read on an engine thread stays valid for that thread's work.
//   Code that can run outside the engine checks for null.
// - Freed by its owner: the object's destructor (or the function that frees
//   it) releases the slot before anything of the object goes.
template <class T>
class InstanceSlot {
 public:
  constexpr InstanceSlot() = default;
  InstanceSlot(const InstanceSlot&) = delete;
  InstanceSlot& operator=(const InstanceSlot&) = delete;

  // Records `object` as the instance when the slot is empty. Returns true
  // when `object` is now the instance (also when it already was).
  bool Claim(T* object) {
    T* expected = nullptr;
    return slot_.compare_exchange_strong(expected, object) || expected == object;
  }
  // Empties the slot when it holds `object`; any other object leaves the
  // slot as it is.
  void Release(const T* object) {
    T* expected = const_cast<T*>(object);
    slot_.compare_exchange_strong(expected, nullptr);
  }

  // The instance, or null.
  T* Get() const { return slot_.load(std::memory_order_acquire); }
  operator T*() const { return Get(); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }

 private:
  std::atomic<T*> slot_{nullptr};
};

}  // namespace platform
