/*
 * Keeps subscriber rows in 64 shards chosen by a hash of the packed MAC, each with a shared mutex
 * over its rows and holds. Put seals plain key data before locking, and Find copies the row under
 * a shared lock and deciphers keys after releasing it. Hold and Release mark and unmark MACs
 * changed after a read, and Sweep drops rows that a full read did not restamp.
 */
#include "data/SubscriberTable.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

#include "data/SubscriberCipher.h"

SubscriberTable::SubscriberTable() : shards_(std::make_unique<Shard[]>(kShards)) {}

// Multiplying spreads the low bytes into the high ones, and shifting right by 58 keeps the top 6
// bits, an index from 0 to 63.
SubscriberTable::Shard& SubscriberTable::ShardOf(std::uint64_t mac) const {
  // MACs of one maker differ in their last bytes: mix them all into the
  // top bits, which pick the shard.
  return shards_[(mac * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
}

void SubscriberTable::Put(std::uint64_t mac, SubscriberRow& row, std::uint32_t generation) {
  if (row.key.form == StoredKey::Form::kPlain) {
    StoredKey sealed;
    // A key that fails to seal is kept as none, so the row is stored without key data.
    sealed.form = seal_.Seal(row.key.bytes, sealed.bytes) ? StoredKey::Form::kSealed
                                                          : StoredKey::Form::kNone;
    row.key = sealed;
  }
  Shard& shard = ShardOf(mac);
  std::unique_lock lock(shard.lock);
  Entry& entry = shard.rows[mac];
  entry.row = row;
  entry.generation = generation;
}

void SubscriberTable::Remove(std::uint64_t mac) {
  Shard& shard = ShardOf(mac);
  std::unique_lock lock(shard.lock);
  shard.rows.erase(mac);
}

std::size_t SubscriberTable::Sweep(std::uint32_t generation) {
  std::size_t removed = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::unique_lock lock(shards_[i].lock);
    // For example, after a full read stamped generation 7, every row still marked 6 goes.
    removed += std::erase_if(shards_[i].rows,
                             [&](const auto& item) { return item.second.generation != generation; });
  }
  return removed;
}

void SubscriberTable::Hold(std::uint64_t mac, std::uint64_t read) {
  Shard& shard = ShardOf(mac);
  std::unique_lock lock(shard.lock);
  auto [it, added] = shard.held.try_emplace(mac, read);
  if (added) {
    ++holds_;
  } else if (it->second < read) {
    it->second = read;
  }
}

void SubscriberTable::Release(std::uint64_t read) {
  // The shared count lets Release skip locking every shard when nothing is held.
  if (holds_.load() == 0) return;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::unique_lock lock(shards_[i].lock);
    // Holds whose read number is below `read` go, and the count falls by as many.
    holds_ -= std::erase_if(shards_[i].held, [&](const auto& item) { return item.second < read; });
  }
}

SubscriberTable::Found SubscriberTable::Find(const std::uint8_t mac[6], int& status,
                                             SubscriberRec& rec, SubscriberKeys* keys,
                                             bool& keysValid) const {
  const std::uint64_t packed = PackedMac(mac);
  SubscriberRow row;
  {
    const Shard& shard = ShardOf(packed);
    std::shared_lock lock(shard.lock);
    // A held MAC answers kHeld even when a row exists for it.
    if (shard.held.count(packed) != 0) return Found::kHeld;
    const auto found = shard.rows.find(packed);
    if (found == shard.rows.end()) return Found::kNone;
    row = found->second.row;
  }
  status = row.status;
  // `status` is always set, but rec.status only when the stored status is not negative.
  if (row.status >= 0) rec.status = row.status;
  rec.subscriberId = row.subscriberId;
  rec.supervisionSeconds = row.supervisionSeconds;
  rec.lookupValue = row.lookupValue;
  rec.city = row.city;
  rec.csid = row.csid;
  std::memcpy(rec.account, row.account, sizeof rec.account);
  rec.lastTime = row.lastTime;
  std::memcpy(rec.mac, mac, sizeof rec.mac);
  if (keys == nullptr) return Found::kRow;
  *keys = SubscriberKeys{};
  keysValid = false;
  if (row.key.form == StoredKey::Form::kBlob) {
    keysValid = DecryptSubscriberKeys(row.key.bytes, *keys);
  } else if (row.key.form == StoredKey::Form::kSealed) {
    std::uint8_t plain[SubscriberKeys::kKeySize];
    keysValid = seal_.Open(row.key.bytes, plain);
    if (keysValid) MakeBlowfishSchedule(plain, *keys);
    // The plain key is wiped from the stack whether or not it opened.
    OPENSSL_cleanse(plain, sizeof plain);
  }
  return Found::kRow;
}

std::size_t SubscriberTable::Size() const {
  std::size_t size = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::shared_lock lock(shards_[i].lock);
    size += shards_[i].rows.size();
  }
  return size;
}
