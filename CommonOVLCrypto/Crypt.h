#pragma once
#include <memory>

#include "CommonOVLCrypto/Blowfish.h"
#include "CommonOVLCrypto/Rijndael.h"

// The cipher types of Crypt. Any other value is "no cipher": data is copied.
enum CryptType : unsigned char {
  kCryptXor = 1,           // every byte XORed with the installation's XOR byte
  kCryptBlowfish = 2,      // Blowfish ECB, 8-byte blocks, no pad values
  kCryptAesDerived = 3,    // AES-256-CBC, PKCS#7, key derived from 128 bytes of material
  kCryptAesGivenKey = 8,   // AES-256-CBC with a given 32-byte key, zero IV
};

constexpr int kCryptKeyMaterial = 128;   // key data or key material bytes
constexpr int kCryptAesKey = 32;
constexpr int kCryptIv = 16;
constexpr int kCryptMaxDecrypt = 1499;   // types 3 and 8, one call
constexpr int kCryptRecordKeyOffset = 28;  // key material in a SetCipherType record

// The one cipher object of the system. Encrypt and Decrypt change nothing in
// the object, so one cipher may serve several threads at once; the
// constructors and SetCipherType may not run while it is in use. A cipher
// whose key could not be set up refuses to encipher: Encrypt and Decrypt
// return false and write nothing rather than pass data through unchanged.
class Crypt {
 public:
  // A type-2 cipher without key or schedule (refuses until SetCipherType
  // gives it an AES type).
  Crypt();

  // type 2: the given schedule when both sBoxes (4096 bytes) and pArray (72
  //   bytes) are given, in their stored form (StoreBlowfishSchedule), else a
  //   schedule computed from the 128 bytes of keyData;
  // type 3: AES-256-CBC, key derived (DeriveCipherKey) from the 128 bytes of
  //   keyData, IV `iv` (16 bytes) or zero;
  // type 8: AES-256-CBC with the 32 bytes of keyData as key, zero IV.
  // The tables and key are copied; the arguments need not outlive the call.
  Crypt(const unsigned char* keyData, const unsigned char* sBoxes, const unsigned char* pArray, int type,
        const unsigned char* iv = nullptr);

  ~Crypt();
  Crypt(const Crypt&) = delete;
  Crypt& operator=(const Crypt&) = delete;

  // type 3: the 128 bytes at offset 28 of `record` become the key material
  //   of a new AES-256-CBC (derived key, zero IV) that replaces the current
  //   one; the record must hold at least 156 bytes.
  // type 8: the 32 bytes at offset 28 of `record` become the key of a new
  //   AES-256-CBC (zero IV); the record must hold at least 60 bytes.
  // other types: the AES object is dropped.
  // The type is set in every case. Returns false when the AES object could
  // not be made (then the cipher refuses to encipher until set again).
  bool SetCipherType(int type, const unsigned char* record, int recordLength);

  // Enciphers in[length] into out (which may be in):
  //   type 1: XOR, same length;
  //   type 2: Blowfish over the length rounded up to a multiple of 8, the
  //     last block filled with zeros; length becomes the rounded length;
  //   type 3: AES-CBC with PKCS#7 padding; length becomes the padded length
  //     (the next multiple of 16 above it);
  //   type 8: the byte length is handed to the block routine as its bit
  //     count, as the peers of this cipher do, so only the first length/128
  //     blocks of 16 bytes are enciphered and the rest is copied unchanged;
  //   other: copied.
  // out must hold the resulting length. Returns false, writing nothing, for a
  // negative length or a cipher without its key.
  bool Encrypt(unsigned char* out, const unsigned char* in, int& length) const;

  // Deciphers in[length] and writes all but its first `skip` plain bytes to
  // out, length - skip bytes (out may be in):
  //   type 1: XOR; type 2: Blowfish (length a multiple of 8);
  //   type 3: AES-CBC in place in `in` (length a multiple of 16, at least 16,
  //     at most 1499), the padding left in the output; a bad padding is not
  //     reported here, the caller's own check of the content catches it;
  //   type 8: in place in `in` (at most 1499), the first length/128 blocks as
  //     in Encrypt, the rest copied;
  //   other: copied.
  // Returns false, writing nothing, for a bad length or skip, or a cipher
  // without its key.
  bool Decrypt(unsigned char* out, unsigned char* in, int length, int skip) const;

  int GetType() const { return type_; }

 private:
  bool MakeAes(int type, const unsigned char* key, const unsigned char* iv);

  unsigned char type_ = kCryptBlowfish;
  bool ready_ = false;  // a Blowfish schedule is in place
  std::unique_ptr<BlowfishContext> blowfish_;
  std::unique_ptr<Rijndael> aes_;
};
