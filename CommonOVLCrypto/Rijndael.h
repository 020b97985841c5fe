#pragma once

// One AES state with the calls and codes of the published reference
// interface, computed by OpenSSL's EVP ciphers. Every call uses a cipher
// context of its own and changes nothing in the object, so one initialised
// object may serve several threads at once; Init may not run meanwhile.

constexpr int kRijndaelModeEcb = 0;
constexpr int kRijndaelModeCbc = 1;
constexpr int kRijndaelModeCfb1 = 2;

constexpr int kRijndaelNotInitialised = 1;  // Status() before a good Init
constexpr int kRijndaelReady = 0;
constexpr int kRijndaelBadMode = -1;
constexpr int kRijndaelBadKeyLength = -3;
constexpr int kRijndaelNoKey = -4;
constexpr int kRijndaelNotReady = -5;
constexpr int kRijndaelBadData = -7;        // padded length or padding wrong
constexpr int kRijndaelCipherFailed = -8;   // the cipher library failed

constexpr int kRijndaelBlock = 16;
constexpr int kRijndaelMaxKey = 32;

// The length of the plain text in a deciphered buffer of `length` bytes (a
// positive multiple of 16) that ends in PKCS#7 padding: 1 to 16 bytes, each
// holding the pad count. kRijndaelBadData for any other ending or length.
int Pkcs7PlainLength(const unsigned char* data, int length);

class Rijndael {
 public:
  Rijndael() = default;
  ~Rijndael();
  Rijndael(const Rijndael&) = delete;
  Rijndael& operator=(const Rijndael&) = delete;

  // Sets mode (ECB, CBC or CFB-1), the key of key-length code 0, 1 or 2 (16,
  // 24 or 32 bytes: 10, 12 or 14 rounds) and the IV (null: zero). `key` may
  // be KeyWorkArea(). Returns 0 and marks the state ready, or
  // kRijndaelBadMode, kRijndaelBadKeyLength or kRijndaelNoKey, leaving it
  // not initialised.
  int Init(int mode, const unsigned char* key, int keyLengthCode, const unsigned char* iv);

  // Enciphers or deciphers lengthBits / 128 whole blocks of `in` into `out`
  // (which may be `in`) in the object's mode, each call starting from the
  // IV. Returns the bits processed, kRijndaelNotReady, or
  // kRijndaelCipherFailed.
  int EncryptBlocks(const unsigned char* in, int lengthBits, unsigned char* out) const;
  int DecryptBlocks(const unsigned char* in, int lengthBits, unsigned char* out) const;

  // ECB or CBC over `length` bytes plus PKCS#7 padding of 1 to 16 bytes;
  // out must hold the length rounded up to the next multiple of 16 above it.
  // Returns the padded length, kRijndaelNotReady, or kRijndaelBadMode for
  // other modes and a negative length.
  int EncryptPadded(const unsigned char* in, int length, unsigned char* out) const;

  // ECB or CBC decryption of `length` bytes (a positive multiple of 16) into
  // out (which may be in), then the padding check. Returns the plain length;
  // kRijndaelBadData for a length that is not a multiple of 16 (nothing
  // written) or a bad padding (out holds the deciphered blocks all the same);
  // kRijndaelNotReady or kRijndaelBadMode.
  int DecryptPadded(const unsigned char* in, int length, unsigned char* out) const;

  // One 16-byte block through the AES rounds, without chaining. Returns 0 or
  // kRijndaelNotReady.
  int EncryptBlock(const unsigned char* in, unsigned char* out) const;
  int DecryptBlock(const unsigned char* in, unsigned char* out) const;

  int Status() const { return status_; }
  int Rounds() const { return rounds_; }

  // The 32-byte key work area where DeriveCipherKey leaves a derived key.
  unsigned char* KeyWorkArea() { return key_; }

 private:
  int Run(int mode, bool encrypt, const unsigned char* in, int length, unsigned char* out) const;

  int status_ = kRijndaelNotInitialised;
  int mode_ = kRijndaelModeEcb;
  int keyLengthCode_ = 0;
  int rounds_ = 0;
  unsigned char key_[kRijndaelMaxKey] = {};
  unsigned char iv_[kRijndaelBlock] = {};
};
