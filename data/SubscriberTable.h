#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "data/DbRecords.h"
#include "data/KeySeal.h"
#include "data/SubscriberChanges.h"

// Every subscriber's look-up row by MAC (PackedMac), in shards of their
// own, so that look-ups on many threads share no lock with each other and
// wait for a change only in its shard. Key data is kept in the database's
// secure form or sealed (KeySeal.h); a look-up gives it back in the clear
// to its caller only. A MAC whose row this process has just changed is
// held until the table has read the change (Hold, Release).
//
// Locks: each shard's lock guards that shard's rows and holds; none is held
// while another is taken, nor while key data is deciphered.
class SubscriberTable {
 public:
  SubscriberTable();
  SubscriberTable(const SubscriberTable&) = delete;
  SubscriberTable& operator=(const SubscriberTable&) = delete;

  // Adds or replaces the row of `mac`, marked with `generation` (see Sweep).
  // Plain key data is sealed and wiped from `row`; key data that cannot be
  // sealed is not kept (the row has none).
  void Put(std::uint64_t mac, SubscriberRow& row, std::uint32_t generation);
  void Remove(std::uint64_t mac);
  // Removes every row not marked with `generation` (those that a read of
  // every row did not bring again). Returns how many went.
  std::size_t Sweep(std::uint32_t generation);

  // Until Release of a read numbered above `read`, Find answers kHeld for
  // `mac`: its row was changed after read number `read` began.
  void Hold(std::uint64_t mac, std::uint64_t read);
  // Drops the holds that read number `read`, now in the table, covers.
  void Release(std::uint64_t read);

  enum class Found { kRow, kNone, kHeld };
  // The row of `mac` as the look-up gives it: kRow with the status, the
  // record's columns (and its MAC) in `rec` and, when `keys` is not null,
  // the key data and its Blowfish schedule with keysValid; kNone (no such
  // row) and kHeld leave the outputs alone. keysValid is false when the row
  // has no key data or it does not decipher (a secure blob under another
  // key table).
  Found Find(const std::uint8_t mac[6], int& status, SubscriberRec& rec, SubscriberKeys* keys,
             bool& keysValid) const;
  std::size_t Size() const;

 private:
  static constexpr int kShardBits = 6;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  struct Entry {
    SubscriberRow row;
    std::uint32_t generation = 0;
  };
  struct alignas(64) Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<std::uint64_t, Entry> rows;
    std::unordered_map<std::uint64_t, std::uint64_t> held;  // MAC, the read it waits beyond
  };
  Shard& ShardOf(std::uint64_t mac) const;

  KeySeal seal_;
  std::unique_ptr<Shard[]> shards_;
  std::atomic<std::size_t> holds_{0};  // in all shards, so that Release skips them when none
};
