/*
 * Seals a subscriber's 256-byte key with AES-256-GCM under a random key made at construction. The
 * sealed layout is a 12-byte nonce, 256 cipher bytes, then the 16-byte tag. When the random fill
 * failed, ready_ is false and both Seal and Open fail.
 */
#include "data/KeySeal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "platform/Random.h"

namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kKeySize = static_cast<int>(SubscriberKeys::kKeySize);

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}  // namespace

KeySeal::KeySeal() : ready_(platform::FillRandom(key_.data(), key_.size())) {}

// Wipes the sealing key so it does not stay in freed memory.
KeySeal::~KeySeal() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool KeySeal::Seal(const std::uint8_t key[SubscriberKeys::kKeySize],
                   std::uint8_t sealed[kSealedSize]) const {
  if (!ready_) return false;
  // The nonce is a counter: the first call uses 1, placed in the first 8 bytes in host byte order
  // with the rest zero, distinct per call until the 64-bit counter wraps.
  const std::uint64_t count = nonces_.fetch_add(1) + 1;
  std::memset(sealed, 0, kNonceSize);
  std::memcpy(sealed, &count, sizeof count);
  std::uint8_t* cipher = sealed + kNonceSize;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM's final step writes no bytes here; the tag then goes right after the 256 cipher bytes.
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed) == 1 &&
         EVP_EncryptUpdate(ctx.get(), cipher, &len, key, kKeySize) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), cipher + kKeySize, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + kKeySize) == 1;
}

bool KeySeal::Open(const std::uint8_t sealed[kSealedSize],
                   std::uint8_t key[SubscriberKeys::kKeySize]) const {
  const std::uint8_t* cipher = sealed + kNonceSize;
  std::uint8_t tag[kTagSize];
  // The tag is copied out because SET_TAG takes a non-const pointer and `sealed` is const.
  std::memcpy(tag, cipher + kKeySize, kTagSize);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ready_ && ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed) == 1 &&
      EVP_DecryptUpdate(ctx.get(), key, &len, cipher, kKeySize) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), key + kKeySize, &len) == 1;
  // On any failure, including a tag mismatch in the final step, the partly decrypted bytes are
  // wiped.
  if (!ok) OPENSSL_cleanse(key, SubscriberKeys::kKeySize);
  return ok;
}
