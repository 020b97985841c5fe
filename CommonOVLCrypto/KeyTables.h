#pragma once
#include <array>
#include <cstdint>

#include "foundation/InstallSettings.h"

class Rijndael;

// The process-wide key material of the ciphers, all of it taken from the
// installation file (InstallSettings); nothing is built in.
//   CipherKeyTable: the installation file's table with the installation key
//     written in by InstallKeyBytes (10 bytes at offset 128). Bytes 128 to
//     255 are the communicator protocol's default key material.
//   WorkingKeyTable: the installation file's table with the key fragment
//     written in by SetKeyFragment (16 bytes at offset 10). Bytes 128 to 255
//     key the stored key data of the data layer.
// Every change builds a new set of tables and publishes it by one pointer
// swap under the key-material lock (inside KeyTables.cpp, held only for the
// swap or a pointer copy), so a reader gets the tables before or after a
// change, never a mix.

constexpr int kKeyTableSize = 256;
constexpr int kKeyTableUpperHalf = 128;  // offset of the ciphers' key material
constexpr int kKeyFragmentOffset = 10;   // where the key fragment goes in the working table
using KeyTable = std::array<unsigned char, kKeyTableSize>;

// Installs the installation file's key material: both tables start again
// from its CIPHER_KEY_TABLE (WorkingKeyTable is unset until SetKeyFragment),
// with its XOR byte and derivation mask, and no installation key marked.
void SetCipherKeyMaterial(const InstallSettings& settings);

// Copies the current table into `table`. False, leaving it unchanged, before
// SetCipherKeyMaterial (and for WorkingKeyTable before SetKeyFragment).
bool CipherKeyTable(KeyTable& table);
// As CipherKeyTable, also giving the table's generation (see below).
bool CipherKeyTable(KeyTable& table, std::uint64_t& generation);
// A number that changes with every change of CipherKeyTable
// (SetCipherKeyMaterial, InstallKeyBytes), so that a cipher made on its
// material can tell that it is stale; 0 before SetCipherKeyMaterial.
std::uint64_t CipherKeyGeneration();
bool WorkingKeyTable(KeyTable& table);

// The XOR byte of cipher type 1. False before SetCipherKeyMaterial.
bool CipherXorKey(unsigned char& key);

// Writes `bytes` into CipherKeyTable at `offset` (the installation key: 10
// bytes at 128) and marks the installation key installed. Returns the
// length, or 0, changing nothing, before SetCipherKeyMaterial or when the
// bytes do not fit the table.
int InstallKeyBytes(const unsigned char* bytes, int length, int offset);

// Makes WorkingKeyTable the installation file's table with `fragment`
// written at `offset` (the key fragment: 16 bytes at 10), whether or not an
// installation key was installed before. Returns the length, or 0, changing
// nothing, before SetCipherKeyMaterial or when the fragment does not fit.
int SetKeyFragment(const unsigned char* fragment, int length, int offset);

// Derives an AES key from 128 bytes of key material into aes's key work
// area and returns that area: key-length code 2 (32 bytes, the system's)
// takes bytes 0, 4, ..., 124, code 0 (16 bytes) bytes 0, 8, ..., 120; the
// k-th byte taken is XORed with byte k mod 4 of the derivation mask. Returns
// null for code 1 (it would read past the material), a null argument, or
// before SetCipherKeyMaterial. The key is never stored elsewhere or shown.
const unsigned char* DeriveCipherKey(Rijndael* aes, const unsigned char* material, int keyLengthCode);
