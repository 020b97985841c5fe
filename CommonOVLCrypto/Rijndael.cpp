/*
 * Implements the Rijndael interface on OpenSSL EVP ciphers. Init checks and copies the key and IV
 * into the object, and every cipher call then goes through Run, which builds a fresh EVP context
 * from the mode, key-length code, key and IV. The padded calls add or check PKCS#7 themselves
 * around Run, and the single-block calls force ECB whatever mode Init chose.
 */
#include "CommonOVLCrypto/Rijndael.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Picks the cipher by [mode][keyLengthCode]; both must be 0 to 2, which Init checks for the stored
// values, and callers pass only mode_ or ECB.
const EVP_CIPHER* CipherFor(int mode, int keyLengthCode) {
  static const EVP_CIPHER* (*const kCiphers[3][3])() = {
      {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
      {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
      {EVP_aes_128_cfb1, EVP_aes_192_cfb1, EVP_aes_256_cfb1}};
  return kCiphers[mode][keyLengthCode]();
}

}  // namespace

int Pkcs7PlainLength(const unsigned char* data, int length) {
  if (length <= 0 || length % kRijndaelBlock != 0) return kRijndaelBadData;
  const int pad = data[length - 1];
  if (pad < 1 || pad > kRijndaelBlock) return kRijndaelBadData;
  for (int i = length - pad; i < length; ++i) {
    if (data[i] != pad) return kRijndaelBadData;
  }
  // A 32-byte buffer ending in three bytes of 3 gives 29; a last byte of 0 or above 16, or any
  // differing pad byte, fails instead.
  return length - pad;
}

Rijndael::~Rijndael() { OPENSSL_cleanse(key_, sizeof key_); }

int Rijndael::Init(int mode, const unsigned char* key, int keyLengthCode, const unsigned char* iv) {
  // Marked not ready first, so any failed check below leaves the object unusable rather than
  // running on an earlier key.
  status_ = kRijndaelNotInitialised;
  if (mode < kRijndaelModeEcb || mode > kRijndaelModeCfb1) return kRijndaelBadMode;
  if (keyLengthCode < 0 || keyLengthCode > 2) return kRijndaelBadKeyLength;
  if (key == nullptr) return kRijndaelNoKey;
  // Codes 0, 1 and 2 give 16, 24 and 32 key bytes; the rest of the 32-byte area is zeroed so no
  // bytes of an earlier, longer key remain.
  const int keyBytes = 16 + 8 * keyLengthCode;
  // memmove because `key` may be KeyWorkArea() itself.
  std::memmove(key_, key, static_cast<std::size_t>(keyBytes));
  std::memset(key_ + keyBytes, 0, sizeof key_ - static_cast<std::size_t>(keyBytes));
  if (iv != nullptr) {
    std::memcpy(iv_, iv, sizeof iv_);
  } else {
    std::memset(iv_, 0, sizeof iv_);
  }
  mode_ = mode;
  keyLengthCode_ = keyLengthCode;
  rounds_ = 10 + 2 * keyLengthCode;
  status_ = kRijndaelReady;
  return 0;
}

// Runs the cipher over `length` bytes (whole blocks for ECB and CBC) with
// padding off; PKCS#7 is handled by the callers so a bad padding can still
// leave the deciphered bytes behind.
int Rijndael::Run(int mode, bool encrypt, const unsigned char* in, int length, unsigned char* out) const {
  if (length == 0) return 0;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  // ECB takes no IV; the chained modes restart from the stored IV on every call.
  const unsigned char* iv = mode == kRijndaelModeEcb ? nullptr : iv_;
  int n = 0, tail = 0;
  const bool ok = ctx &&
                  EVP_CipherInit_ex(ctx.get(), CipherFor(mode, keyLengthCode_), nullptr, key_, iv,
                                    encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_CipherUpdate(ctx.get(), out, &n, in, length) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out + n, &tail) == 1 && n + tail == length;
  // Any failed step, or an output count other than `length`, gives kRijndaelCipherFailed.
  return ok ? length : kRijndaelCipherFailed;
}

int Rijndael::EncryptBlocks(const unsigned char* in, int lengthBits, unsigned char* out) const {
  if (status_ != kRijndaelReady) return kRijndaelNotReady;
  // Bits are rounded down to whole 128-bit blocks: 300 bits gives 32 bytes and a result of 256; a
  // negative count gives 0.
  const int bytes = lengthBits < 0 ? 0 : lengthBits / 128 * kRijndaelBlock;
  const int done = Run(mode_, true, in, bytes, out);
  return done < 0 ? done : done * 8;
}

int Rijndael::DecryptBlocks(const unsigned char* in, int lengthBits, unsigned char* out) const {
  if (status_ != kRijndaelReady) return kRijndaelNotReady;
  const int bytes = lengthBits < 0 ? 0 : lengthBits / 128 * kRijndaelBlock;
  const int done = Run(mode_, false, in, bytes, out);
  return done < 0 ? done : done * 8;
}

int Rijndael::EncryptPadded(const unsigned char* in, int length, unsigned char* out) const {
  if (status_ != kRijndaelReady) return kRijndaelNotReady;
  if ((mode_ != kRijndaelModeEcb && mode_ != kRijndaelModeCbc) || length < 0) return kRijndaelBadMode;
  const int whole = length / kRijndaelBlock * kRijndaelBlock;
  // pad is always 1 to 16: 20 bytes give whole 16 and pad 12 (32 out), 32 bytes give pad 16 (48
  // out), and 0 bytes give one block of sixteen 16s.
  const int pad = kRijndaelBlock - (length - whole);
  // The data and its padding in one buffer, enciphered in one run so CBC
  // chains into the padded block; the copy also lets out be in.
  std::vector<unsigned char> padded(in, in + length);
  padded.insert(padded.end(), static_cast<std::size_t>(pad), static_cast<unsigned char>(pad));
  const int done = Run(mode_, true, padded.data(), whole + kRijndaelBlock, out);
  // The clear copy is wiped before the buffer is freed.
  OPENSSL_cleanse(padded.data(), padded.size());
  return done;
}

int Rijndael::DecryptPadded(const unsigned char* in, int length, unsigned char* out) const {
  if (status_ != kRijndaelReady) return kRijndaelNotReady;
  if (mode_ != kRijndaelModeEcb && mode_ != kRijndaelModeCbc) return kRijndaelBadMode;
  if (length <= 0 || length % kRijndaelBlock != 0) return kRijndaelBadData;
  const int done = Run(mode_, false, in, length, out);
  if (done < 0) return done;
  // The padding is read from `out`, which keeps the deciphered bytes even when this check fails.
  return Pkcs7PlainLength(out, length);
}

int Rijndael::EncryptBlock(const unsigned char* in, unsigned char* out) const {
  if (status_ != kRijndaelReady) return kRijndaelNotReady;
  // Always ECB on one block, ignoring the object's mode and IV; the result is 0, not a byte count.
  const int done = Run(kRijndaelModeEcb, true, in, kRijndaelBlock, out);
  return done < 0 ? done : 0;
}

int Rijndael::DecryptBlock(const unsigned char* in, unsigned char* out) const {
  if (status_ != kRijndaelReady) return kRijndaelNotReady;
  const int done = Run(kRijndaelModeEcb, false, in, kRijndaelBlock, out);
  return done < 0 ? done : 0;
}
