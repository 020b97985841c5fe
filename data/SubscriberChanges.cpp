/*
 * Wipes a StoredKey's bytes when it is destroyed and packs a MAC into one number, first byte
 * highest.
 */
#include "data/SubscriberChanges.h"

#include <openssl/crypto.h>

StoredKey::~StoredKey() { OPENSSL_cleanse(bytes, sizeof bytes); }

std::uint64_t PackedMac(const std::uint8_t mac[6]) {
  std::uint64_t packed = 0;
  for (int i = 0; i < 6; ++i) packed = (packed << 8) | mac[i];
  return packed;
}
