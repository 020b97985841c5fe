#pragma once
#include <cstddef>
#include <memory>
#include <utility>

namespace platform {

// The owner's hold on an object whose workers may be given up by a limited
// stop (StoppableThread::Stop): the object is made shared, each worker holds
// a share of it for as long as it runs, and this handle holds the owner's.
// Letting go of the handle ends the object's work (T::Shutdown: its threads
// stopped, those that did not end in time given up, and what it published
// process-wide taken back) and then lets go of the owner's share, so the
// object is freed at once, or by the last given-up worker when it ends.
//
// Requires T to have `void Shutdown()`, safe to call more than once.
template <class T>
class SharedOwner {
 public:
  SharedOwner() = default;
  explicit SharedOwner(std::shared_ptr<T> object) noexcept : object_(std::move(object)) {}
  ~SharedOwner() { reset(); }
  SharedOwner(const SharedOwner&) = delete;
  SharedOwner& operator=(const SharedOwner&) = delete;
  SharedOwner(SharedOwner&& other) noexcept = default;
  SharedOwner& operator=(SharedOwner&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::move(other.object_);
    }
    return *this;
  }

  // Shuts the object down and lets go of it; nothing when empty.
  void reset() {
    if (std::shared_ptr<T> object = std::move(object_)) object->Shutdown();
  }

  T* get() const noexcept { return object_.get(); }
  T* operator->() const noexcept { return object_.get(); }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  friend bool operator==(const SharedOwner& owner, std::nullptr_t) noexcept {
    return owner.object_ == nullptr;
  }
  // A reference that does not keep the object, for callbacks that may run
  // after the owner has let go.
  std::weak_ptr<T> Weak() const noexcept { return object_; }

 private:
  std::shared_ptr<T> object_;
};

}  // namespace platform
