#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "data/DbRecords.h"

// Plain key data sealed for the time it is kept in memory: AES-256-GCM
// under a random key of the seal's own, made with it and wiped with it, a
// nonce from a counter (never one twice under one key). A sealed copy opens
// only with the seal that made it, and a changed one not at all.
// Seal and Open may be called from any thread at once.
class KeySeal {
 public:
  // nonce (12), the enciphered key data (256), tag (16).
  static constexpr std::size_t kSealedSize = 12 + SubscriberKeys::kKeySize + 16;

  // Makes the key; Ready() is false when the random source failed.
  KeySeal();
  ~KeySeal();
  KeySeal(const KeySeal&) = delete;
  KeySeal& operator=(const KeySeal&) = delete;

  bool Ready() const { return ready_; }
  // False, with `sealed` unspecified, when not ready or the cipher fails.
  bool Seal(const std::uint8_t key[SubscriberKeys::kKeySize],
            std::uint8_t sealed[kSealedSize]) const;
  // False, with `key` wiped, when not ready or `sealed` was not made by this
  // seal as it stands.
  bool Open(const std::uint8_t sealed[kSealedSize], std::uint8_t key[SubscriberKeys::kKeySize]) const;

 private:
  std::array<unsigned char, 32> key_{};
  bool ready_ = false;
  mutable std::atomic<std::uint64_t> nonces_{0};
};
