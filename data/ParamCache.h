#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "data/DbRecords.h"

// The subscribers' parameters as the look-up by MAC last read them (status,
// record, key material), so that a communicator's messages do not each read
// the database. An entry is used for at most `maxAge` after its read began,
// so a change made elsewhere in the database is seen within that time; every
// change this receiver makes to a subscriber or site calls Clear, which also
// keeps a read that was running across the change from being kept. Key
// material is wiped when an entry goes.
//
// Lock: lock_ guards entries_ and generation_.
class ParamCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Where a read starts: pass it to Offer with the read's result.
  struct ReadStart {
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point at{};
  };

  // `clock` defaults to the steady clock.
  ParamCache(std::size_t capacity, std::chrono::milliseconds maxAge, Clock clock = {});
  ~ParamCache();
  ParamCache(const ParamCache&) = delete;
  ParamCache& operator=(const ParamCache&) = delete;

  // Copies the entry of `mac` (its status, record and, when `keys` is not
  // null, its key material and keysValid) when there is one younger than
  // maxAge; false, leaving the outputs alone, otherwise (an entry too old is
  // dropped).
  bool Find(const std::uint8_t mac[6], int& status, SubscriberRec& rec, SubscriberKeys* keys,
            bool& keysValid);
  // Taken before the database read whose result goes to Offer.
  ReadStart BeginRead();
  // Keeps a read's result for `mac` unless a Clear came after `start`, the
  // read failed (status below 0), `keys` is null (a read without the key
  // material) or the cache is full of entries still young enough to use.
  void Offer(const std::uint8_t mac[6], const ReadStart& start, int status,
             const SubscriberRec& rec, const SubscriberKeys* keys, bool keysValid);
  // Drops every entry: a subscriber or site changed.
  void Clear();
  std::size_t Size() const;

 private:
  struct Entry {
    int status = -1;
    SubscriberRec rec;
    SubscriberKeys keys;
    bool keysValid = false;
    std::chrono::steady_clock::time_point readAt;
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
  };
  static std::uint64_t Key(const std::uint8_t mac[6]);
  bool Young(const Entry& entry, std::chrono::steady_clock::time_point now) const;

  const std::size_t capacity_;
  const std::chrono::milliseconds maxAge_;
  const Clock clock_;
  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t generation_ = 0;
};
