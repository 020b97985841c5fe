/*
 * Encrypts and authenticates secrets with AES-256-GCM under a per-machine key read from
 * MachineKeyPath(). CreateMachineKey writes a random key once, and the constructor loads it into
 * key_. Protect builds a blob made of the version byte, a random 12-byte nonce, the 2-byte
 * little-endian length of the description, the description in clear, the ciphertext and a 16-byte
 * tag. Unprotect parses the same layout. Both bind the description and the caller's entropy as
 * associated data, so a blob decrypts only with the same entropy and an unaltered description.
 */
#include "platform/MachineProtect.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"

namespace platform {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The header holds 1 version byte, 12 nonce bytes and 2 length bytes, 15 bytes in all.
constexpr std::size_t kHeaderSize = 1 + kNonceSize + 2;
// This is the largest length the two header length bytes can hold.
constexpr std::size_t kMaxDescription = 0xFFFF;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The associated data: version, description length and text, then the
// entropy's length and bytes. The lengths keep the two fields apart, so no
// other split of the same bytes authenticates.
std::string AssociatedData(std::string_view description, std::string_view entropy) {
  std::string aad;
  aad.push_back(static_cast<char>(MachineProtect::kBlobVersion));
  aad.push_back(static_cast<char>(description.size() & 0xFF));
  aad.push_back(static_cast<char>(description.size() >> 8));
  aad.append(description);
  const auto n = static_cast<std::uint32_t>(entropy.size());
  // The entropy length is stored in 4 bytes, low byte first. For example, description "ab" with
  // empty entropy gives an associated data of 9 bytes: version, 2, 0, 'a', 'b', then four zeros.
  for (int shift = 0; shift < 32; shift += 8) aad.push_back(static_cast<char>((n >> shift) & 0xFF));
  aad.append(entropy);
  return aad;
}

bool LoadKey(std::array<unsigned char, MachineProtect::kKeySize>& key) {
  std::string content;
  if (!ReadWholeFile(MachineKeyPath(), content)) return false;
  // A key file of any size other than kKeySize is refused. The read copy is wiped either way.
  const bool ok = content.size() == key.size();
  if (ok) std::copy(content.begin(), content.end(), key.begin());
  OPENSSL_cleanse(content.data(), content.size());
  return ok;
}

}  // namespace

std::string MachineKeyPath() { return EtcDir() + "machine.key"; }

bool CreateMachineKey() {
  std::string key(MachineProtect::kKeySize, '\0');
  if (!FillRandom(key.data(), key.size())) return false;
  // An existing key file is never replaced. kExists also counts as success, so a key created
  // meanwhile by another process is the one loaded afterwards.
  const CreateResult result = CreateFileAtomic(MachineKeyPath(), key, 0640);
  OPENSSL_cleanse(key.data(), key.size());
  return result != CreateResult::kFailed;
}

MachineProtect::MachineProtect(bool createKey) {
  // If creation fails, the constructor returns before LoadKey, so ready_ is not set by a load.
  if (createKey && !CreateMachineKey()) return;
  ready_ = LoadKey(key_);
}

MachineProtect::~MachineProtect() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool MachineProtect::Protect(std::string_view plain, std::string_view description,
                             std::string_view entropy, std::string& blob) const {
  blob.clear();
  if (!ready_ || description.size() > kMaxDescription) return false;
  unsigned char nonce[kNonceSize];
  // Each call draws a fresh nonce; the nonce is stored in the blob for Unprotect.
  if (!FillRandom(nonce, sizeof nonce)) return false;

  CipherContext ctx(EVP_CIPHER_CTX_new());
  const std::string aad = AssociatedData(description, entropy);
  // For example, a 2-byte description and 10 bytes of plain text give 15 + 2 + 10 + 16 = 43 bytes.
  std::string out(kHeaderSize + description.size() + plain.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kBlobVersion;
  std::copy(nonce, nonce + kNonceSize, p + 1);
  p[1 + kNonceSize] = static_cast<unsigned char>(description.size() & 0xFF);
  p[2 + kNonceSize] = static_cast<unsigned char>(description.size() >> 8);
  std::copy(description.begin(), description.end(), p + kHeaderSize);
  unsigned char* cipher = p + kHeaderSize + description.size();

  int len = 0;
  // Associated data goes in through an update with no output buffer. An empty plain text skips its
  // update. The tag is written directly after the ciphertext, since GCM's final step emits no
  // further bytes.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
            (plain.empty() ||
             EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plain), static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) == 1;
  // On failure, blob stays cleared.
  if (!ok) return false;
  blob = std::move(out);
  return true;
}

bool MachineProtect::Unprotect(std::string_view blob, std::string_view entropy, std::string& plain,
                               std::string* description) const {
  plain.clear();
  // A blob shorter than header plus tag (31 bytes) cannot be parsed.
  if (!ready_ || blob.size() < kHeaderSize + kTagSize) return false;
  const unsigned char* p = Bytes(blob);
  if (p[0] != kBlobVersion) return false;
  const std::size_t descLength = p[1 + kNonceSize] | (std::size_t{p[2 + kNonceSize]} << 8);
  // The declared description length is checked against the blob size before it is used to slice.
  if (blob.size() < kHeaderSize + descLength + kTagSize) return false;
  const std::string_view desc = blob.substr(kHeaderSize, descLength);
  const std::size_t cipherLength = blob.size() - kHeaderSize - descLength - kTagSize;
  const unsigned char* cipher = p + kHeaderSize + descLength;
  unsigned char tag[kTagSize];
  // The tag is copied out because it must be set on the context before DecryptFinal.
  std::copy(cipher + cipherLength, cipher + cipherLength + kTagSize, tag);

  CipherContext ctx(EVP_CIPHER_CTX_new());
  const std::string aad = AssociatedData(desc, entropy);
  std::string out(cipherLength, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // DecryptFinal succeeds only when the tag matches, which needs the same key, nonce, ciphertext,
  // description and entropy.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), p + 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
      (cipherLength == 0 ||
       EVP_DecryptUpdate(ctx.get(), o, &len, cipher, static_cast<int>(cipherLength)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), o + cipherLength, &len) == 1;
  if (!ok) {
    // Plain text already decrypted before a tag mismatch is wiped and never returned.
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  plain = std::move(out);
  // The description is returned only to a caller that passes a non-null pointer, and only after
  // the tag has been verified.
  if (description) description->assign(desc);
  return true;
}

}  // namespace platform
