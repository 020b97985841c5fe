/*
 * A mutex-guarded map from MAC to the subscriber parameters of a past read, with each entry aging
 * from the moment its read began. BeginRead records the generation and time; Offer drops the
 * result if Clear has bumped the generation since. When the cache is full, Offer first removes
 * expired entries and refuses a new MAC if none go. Entries wipe their key material when
 * destroyed.
 */
#include "data/ParamCache.h"

#include <openssl/crypto.h>

#include <utility>

ParamCache::ParamCache(std::size_t capacity, std::chrono::milliseconds maxAge, Clock clock)
    : capacity_(capacity),
      maxAge_(maxAge),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

ParamCache::~ParamCache() = default;

// Runs on every erase, Clear and map destruction, so key bytes never outlive their entry.
ParamCache::Entry::~Entry() { OPENSSL_cleanse(&keys, sizeof keys); }

// The six MAC bytes, first byte highest, go into the low 48 bits, e.g. 00:11:22:33:44:55 gives
// 0x001122334455.
std::uint64_t ParamCache::Key(const std::uint8_t mac[6]) {
  std::uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = (key << 8) | mac[i];
  return key;
}

bool ParamCache::Young(const Entry& entry, std::chrono::steady_clock::time_point now) const {
  return now - entry.readAt < maxAge_;
}

bool ParamCache::Find(const std::uint8_t mac[6], int& status, SubscriberRec& rec,
                      SubscriberKeys* keys, bool& keysValid) {
  const auto now = clock_();
  std::lock_guard lock(lock_);
  const auto found = entries_.find(Key(mac));
  if (found == entries_.end()) return false;
  // An expired entry is erased as soon as a look-up finds it.
  if (!Young(found->second, now)) {
    entries_.erase(found);
    return false;
  }
  const Entry& entry = found->second;
  status = entry.status;
  rec = entry.rec;
  if (keys != nullptr) {
    *keys = entry.keys;
    keysValid = entry.keysValid;
  }
  return true;
}

ParamCache::ReadStart ParamCache::BeginRead() {
  const auto now = clock_();
  std::lock_guard lock(lock_);
  return ReadStart{generation_, now};
}

void ParamCache::Offer(const std::uint8_t mac[6], const ReadStart& start, int status,
                       const SubscriberRec& rec, const SubscriberKeys* keys, bool keysValid) {
  // Failed reads and reads without key material are never cached.
  if (status < 0 || keys == nullptr) return;
  const auto now = clock_();
  std::lock_guard lock(lock_);
  if (start.generation != generation_) return;
  // Replacing an existing MAC is never blocked by capacity.
  if (entries_.size() >= capacity_ && entries_.find(Key(mac)) == entries_.end()) {
    std::erase_if(entries_, [&](const auto& item) { return !Young(item.second, now); });
    if (entries_.size() >= capacity_) return;
  }
  Entry& entry = entries_[Key(mac)];
  entry.status = status;
  entry.rec = rec;
  entry.keys = *keys;
  entry.keysValid = keysValid;
  // The age counts from the read's start, not from Offer, so a slow read is kept for less time.
  entry.readAt = start.at;
}

void ParamCache::Clear() {
  std::lock_guard lock(lock_);
  ++generation_;
  entries_.clear();
}

std::size_t ParamCache::Size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}
