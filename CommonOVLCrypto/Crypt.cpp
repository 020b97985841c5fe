/*
 * Implements `Crypt`, which dispatches by `type_` to XOR, Blowfish, AES-256-CBC with a derived
 * key, AES-256-CBC with a given key, or a plain copy. The constructor or `SetCipherType` builds
 * the Blowfish context or the `Rijndael` object. `Encrypt` and `Decrypt` then only read them. The
 * XOR byte and the derivation mask come from the key tables module, so those ciphers need its key
 * material to be set first.
 */
#include "CommonOVLCrypto/Crypt.h"

#include <cstring>

#include "CommonOVLCrypto/KeyTables.h"

namespace {

constexpr int kAesKeyLengthCode = 2;  // 32 bytes, 14 rounds

// Uses memmove because out and in may overlap. It does nothing when they are the same buffer or
// the length is not positive.
void Move(unsigned char* out, const unsigned char* in, int length) {
  if (length > 0 && out != in) std::memmove(out, in, static_cast<std::size_t>(length));
}

}  // namespace

Crypt::Crypt() = default;

Crypt::Crypt(const unsigned char* keyData, const unsigned char* sBoxes, const unsigned char* pArray, int type,
             const unsigned char* iv)
    : type_(static_cast<unsigned char>(type)) {
  if (type == kCryptBlowfish) {
    blowfish_ = std::make_unique<BlowfishContext>();
    // A stored schedule is trusted as given and makes the cipher ready without looking at keyData.
    if (sBoxes != nullptr && pArray != nullptr) {
      LoadBlowfishSchedule(*blowfish_, sBoxes, pArray);
      ready_ = true;
    } else {
      ready_ = BlowfishInit(*blowfish_, keyData, kCryptKeyMaterial);
    }
  } else if (type == kCryptAesDerived) {
    MakeAes(type, keyData, iv);
  } else if (type == kCryptAesGivenKey) {
    MakeAes(type, keyData, nullptr);
  }
}

Crypt::~Crypt() = default;

bool Crypt::MakeAes(int type, const unsigned char* key, const unsigned char* iv) {
  // The old AES object is dropped first, so any failure below leaves none and the cipher refuses.
  aes_.reset();
  if (key == nullptr) return false;
  auto aes = std::make_unique<Rijndael>();
  if (type == kCryptAesDerived) {
    // The derived key is written into the new object's own work area, so the pointer stays valid
    // until Init below has used it.
    key = DeriveCipherKey(aes.get(), key, kAesKeyLengthCode);
    if (key == nullptr) return false;
  }
  if (aes->Init(kRijndaelModeCbc, key, kAesKeyLengthCode, iv) != 0) return false;
  aes_ = std::move(aes);
  return true;
}

bool Crypt::SetCipherType(int type, const unsigned char* record, int recordLength) {
  // The type is set before the checks, so a failed switch leaves the new type with no AES object.
  // For example, type 3 needs 28 + 128 = 156 record bytes and type 8 needs 28 + 32 = 60.
  type_ = static_cast<unsigned char>(type);
  if (type == kCryptAesDerived || type == kCryptAesGivenKey) {
    const int keyBytes = type == kCryptAesDerived ? kCryptKeyMaterial : kCryptAesKey;
    if (record == nullptr || recordLength < kCryptRecordKeyOffset + keyBytes) {
      aes_.reset();
      return false;
    }
    return MakeAes(type, record + kCryptRecordKeyOffset, nullptr);
  }
  // Any other type drops only AES; a Blowfish schedule from the constructor remains for type 2.
  aes_.reset();
  return true;
}

bool Crypt::Encrypt(unsigned char* out, const unsigned char* in, int& length) const {
  if (length < 0) return false;
  switch (type_) {
    case kCryptXor: {
      unsigned char key;
      // Fails until key material has been published, rather than XORing with an unset byte.
      if (!CipherXorKey(key)) return false;
      for (int i = 0; i < length; ++i) out[i] = in[i] ^ key;
      return true;
    }
    case kCryptBlowfish:
      if (!ready_) return false;
      BlowfishEncrypt(in, out, length, *blowfish_);
      return true;
    case kCryptAesDerived: {
      if (!aes_) return false;
      const int padded = aes_->EncryptPadded(in, length, out);
      if (padded < 0) return false;
      length = padded;
      return true;
    }
    case kCryptAesGivenKey: {
      if (!aes_) return false;
      // The byte length goes in as the bit count: see the header.
      const int bits = aes_->EncryptBlocks(in, length, out);
      if (bits < 0) return false;
      Move(out + bits / 8, in + bits / 8, length - bits / 8);
      return true;
    }
    default:
      Move(out, in, length);
      return true;
  }
}

bool Crypt::Decrypt(unsigned char* out, unsigned char* in, int length, int skip) const {
  if (length < 0 || skip < 0 || skip > length) return false;
  switch (type_) {
    case kCryptXor: {
      unsigned char key;
      if (!CipherXorKey(key)) return false;
      // Output trails input by `skip` bytes, so in place is safe.
      for (int i = skip; i < length; ++i) out[i - skip] = in[i] ^ key;
      return true;
    }
    case kCryptBlowfish:
      return ready_ && BlowfishDecrypt(in, out, length, skip, *blowfish_);
    case kCryptAesDerived:
      // The checks run before the in-place decryption, so a refused call leaves `in` untouched.
      if (!aes_ || length > kCryptMaxDecrypt || length == 0 || length % kRijndaelBlock != 0) return false;
      // A bad padding still leaves the deciphered bytes, as the peers
      // expect; only the caller's content check tells it apart.
      if (aes_->DecryptPadded(in, length, in) == kRijndaelCipherFailed) return false;
      Move(out, in + skip, length - skip);
      return true;
    case kCryptAesGivenKey:
      if (!aes_ || length > kCryptMaxDecrypt) return false;
      // Unlike type 3, the length is not required to be a multiple of 16 here; that is left to the
      // block routine.
      if (aes_->DecryptBlocks(in, length, in) < 0) return false;
      Move(out, in + skip, length - skip);
      return true;
    default:
      Move(out, in + skip, length - skip);
      return true;
  }
}
