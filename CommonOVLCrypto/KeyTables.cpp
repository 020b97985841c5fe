/*
 * Holds the process's key material as one immutable snapshot that is replaced whole under
 * `gKeyMaterialLock`. `SetCipherKeyMaterial` publishes the installation's table, XOR byte and
 * derivation mask. `InstallKeyBytes` patches the cipher table and `SetKeyFragment` builds a
 * working table. Every other getter returns false, 0 or null until `SetCipherKeyMaterial` has run
 * once. `DeriveCipherKey` turns 128 bytes of material into an AES key with the mask.
 */
#include "CommonOVLCrypto/KeyTables.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/crypto.h>

#include "CommonOVLCrypto/Rijndael.h"

namespace {

// installed keeps the file's table unchanged; cipher starts as a copy of it and takes
// `InstallKeyBytes` patches; working exists only after `SetKeyFragment`.
struct KeyMaterial {
  KeyTable installed{};  // the installation file's table, as read
  KeyTable cipher{};
  KeyTable working{};
  bool hasWorking = false;
  bool keyInstalled = false;
  std::uint64_t cipherGeneration = 0;
  unsigned char xorKey = 0;
  std::array<unsigned char, 4> deriveMask{};

  // Wipes the tables and mask when the last holder of a replaced snapshot lets it go.
  ~KeyMaterial() {
    OPENSSL_cleanse(installed.data(), installed.size());
    OPENSSL_cleanse(cipher.data(), cipher.size());
    OPENSSL_cleanse(working.data(), working.size());
    OPENSSL_cleanse(deriveMask.data(), deriveMask.size());
  }
};

// The published tables: a reader copies the pointer under the lock and then
// reads its own immutable snapshot; a writer builds a new one and swaps the
// pointer, both under the lock.
std::shared_ptr<const KeyMaterial> gKeyMaterial;
std::mutex gKeyMaterialLock;
// A process-wide counter, so every new cipher table gets a number above all earlier ones and
// readers can tell a changed table by comparing numbers.
std::uint64_t gLastCipherGeneration = 0;  // guarded by gKeyMaterialLock

std::shared_ptr<const KeyMaterial> Current() {
  std::lock_guard<std::mutex> lock(gKeyMaterialLock);
  return gKeyMaterial;
}

bool Fits(const unsigned char* bytes, int length, int offset) {
  // Rejects null, a zero or negative length and any span that ends past the table. Writing the
  // check as offset <= size - length avoids overflow of offset + length.
  return bytes != nullptr && length > 0 && offset >= 0 && offset <= kKeyTableSize - length;
}

}  // namespace

void SetCipherKeyMaterial(const InstallSettings& settings) {
  auto next = std::make_shared<KeyMaterial>();
  next->installed = settings.cipherKeyTable;
  // Publishing again resets cipher to the file's table, discarding earlier `InstallKeyBytes`
  // patches.
  next->cipher = settings.cipherKeyTable;
  next->xorKey = settings.xorKey;
  next->deriveMask = settings.deriveMask;
  // The snapshot is built outside the lock; only the numbering and the swap need it.
  std::lock_guard<std::mutex> lock(gKeyMaterialLock);
  next->cipherGeneration = ++gLastCipherGeneration;
  gKeyMaterial = std::move(next);
}

bool CipherKeyTable(KeyTable& table) {
  std::uint64_t generation = 0;
  // For callers that do not track the generation; the number is fetched and discarded.
  return CipherKeyTable(table, generation);
}

bool CipherKeyTable(KeyTable& table, std::uint64_t& generation) {
  const auto current = Current();
  if (!current) return false;
  table = current->cipher;
  generation = current->cipherGeneration;
  return true;
}

std::uint64_t CipherKeyGeneration() {
  const auto current = Current();
  return current ? current->cipherGeneration : 0;
}

bool WorkingKeyTable(KeyTable& table) {
  const auto current = Current();
  if (!current || !current->hasWorking) return false;
  table = current->working;
  return true;
}

bool CipherXorKey(unsigned char& key) {
  const auto current = Current();
  if (!current) return false;
  key = current->xorKey;
  return true;
}

int InstallKeyBytes(const unsigned char* bytes, int length, int offset) {
  if (!Fits(bytes, length, offset)) return 0;
  std::lock_guard<std::mutex> lock(gKeyMaterialLock);
  const auto current = gKeyMaterial;
  if (!current) return 0;
  // Copy-on-write: readers holding the old snapshot keep seeing the table they fetched.
  auto next = std::make_shared<KeyMaterial>(*current);
  std::memcpy(next->cipher.data() + offset, bytes, static_cast<std::size_t>(length));
  next->keyInstalled = true;
  next->cipherGeneration = ++gLastCipherGeneration;
  gKeyMaterial = std::move(next);
  return length;
}

int SetKeyFragment(const unsigned char* fragment, int length, int offset) {
  if (!Fits(fragment, length, offset)) return 0;
  std::lock_guard<std::mutex> lock(gKeyMaterialLock);
  const auto current = gKeyMaterial;
  if (!current) return 0;
  auto next = std::make_shared<KeyMaterial>(*current);
  // Always from the file's table, so the result does not depend on whether
  // the installation key arrived first.
  next->working = current->installed;
  std::memcpy(next->working.data() + offset, fragment, static_cast<std::size_t>(length));
  // The generation is not bumped, because only the cipher table is numbered.
  next->hasWorking = true;
  gKeyMaterial = std::move(next);
  return length;
}

const unsigned char* DeriveCipherKey(Rijndael* aes, const unsigned char* material, int keyLengthCode) {
  if (aes == nullptr || material == nullptr) return nullptr;
  int keyBytes = 0, step = 0;
  // Key-length code 2 reads every 4th material byte, indices 0 to 124, and code 0 every 8th,
  // indices 0 to 120. For example, with code 2, key[5] = material[20] ^ mask[1].
  if (keyLengthCode == 2) {
    keyBytes = 32;
    step = 4;
  } else if (keyLengthCode == 0) {
    keyBytes = 16;
    step = 8;
  } else {
    return nullptr;
  }
  const auto current = Current();
  if (!current) return nullptr;
  // The key is written into the AES object's own buffer, so the returned pointer is valid only as
  // long as that object lives.
  unsigned char* key = aes->KeyWorkArea();
  for (int k = 0; k < keyBytes; ++k) key[k] = material[k * step] ^ current->deriveMask[k % 4];
  return key;
}
