#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "data/DbRecords.h"
#include "data/KeySeal.h"
#include "data/SubscriberChanges.h"

// Every subscriber's look-up row by MAC (PackedMac), in shards of their own, so that look-ups on many
// threads share no lock with each other and wait for a change only in its
// shard. Key data is kept in the database's secure form or sealed
// (KeySeal.h); a look-up gives it back in the clear to its caller only.
//
// Locks: each shard's lock guards that shard's rows; none is held while
// another is taken, nor while key data is deciphered.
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

  // The row of `mac` as the look-up gives it: true with the status, the
  // record's columns (and its MAC) in `rec` and, when `keys` is not null,
  // the key data and its Blowfish schedule with keysValid; false, leaving
  // the outputs alone, when there is no such row. keysValid is false when
  // the row has no key data or it does not decipher (a secure blob under
  // another key table).
  bool Find(const std::uint8_t mac[6], int& status, SubscriberRec& rec, SubscriberKeys* keys,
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
  };
  Shard& ShardOf(std::uint64_t mac) const;

  KeySeal seal_;
  std::unique_ptr<Shard[]> shards_;
};
