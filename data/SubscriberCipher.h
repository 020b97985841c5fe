#pragma once
#include <cstdint>

#include "data/DbRecords.h"

// The key material the subscriber and site rows store, enciphered with AES
// type 3 under the upper half of WorkingKeyTable and a fresh random vector.

// Copies the 256 key bytes into `keys` and computes the Blowfish schedule of
// key bytes 128 to 255 into it (storage private to the call).
void MakeBlowfishSchedule(const std::uint8_t key[SubscriberKeys::kKeySize], SubscriberKeys& keys);

// The 288-byte secure blob: vector (16) then the enciphered key (272).
// False, writing nothing, when the random source fails or the key table is
// not set.
bool EncryptSubscriberKey(const std::uint8_t key[SubscriberKeys::kKeySize],
                          std::uint8_t blob[kSecureKeyBlobSize]);
// Deciphers a blob and makes the schedule. False, leaving `keys` as it was,
// when the key table is not set or the padding is not valid.
bool DecryptSubscriberKeys(const std::uint8_t blob[kSecureKeyBlobSize], SubscriberKeys& keys);

// The stored installer key: vector (16) then the 10 characters enciphered
// (16). False, writing nothing, as for EncryptSubscriberKey.
constexpr int kInstallerKeyLength = 10;
constexpr int kStoredInstallerKeySize = 32;
bool EncryptInstallerKey(const char key[kInstallerKeyLength],
                         std::uint8_t stored[kStoredInstallerKeySize]);
// Deciphers a stored key into out (10 characters and a NUL). False, leaving
// out as it was, when the padding is not valid, the plain text is not 10
// bytes or a character is not printable ASCII.
bool DecryptInstallerKey(const std::uint8_t stored[kStoredInstallerKeySize],
                         char out[kInstallerKeyLength + 1]);
