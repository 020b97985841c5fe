#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Data protection bound to this machine: AES-256-GCM under the 32-byte key
// in MachineKeyPath(). Only a process that can read the key file can make
// or read a blob, and a blob made on another machine (another key) does not
// open here.
//
// Blob layout (all of it covered by the GCM tag):
//   offset 0       1 byte    version, kBlobVersion
//   offset 1       12 bytes  random nonce
//   offset 13      2 bytes   description length d, little-endian
//   offset 15      d bytes   description text
//   offset 15+d    n bytes   ciphertext, as long as the plain data
//   offset 15+d+n  16 bytes  GCM tag
// The associated data is the version byte, the description length and text,
// then the entropy's length (4 bytes, little-endian) and bytes, so a blob
// opens only with the entropy it was made with. A blob is the plain length
// plus kBlobOverhead plus the description's length.
class MachineProtect {
 public:
  static constexpr unsigned char kBlobVersion = 1;
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kBlobOverhead = 1 + 12 + 2 + 16;

  // Loads the machine key. With createKey set, a missing key file is first
  // created from the random source (CreateMachineKey). Ready() tells whether
  // a valid key was loaded; every call fails while it is not.
  explicit MachineProtect(bool createKey = false);
  ~MachineProtect();
  MachineProtect(const MachineProtect&) = delete;
  MachineProtect& operator=(const MachineProtect&) = delete;

  bool Ready() const { return ready_; }

  // Protects `plain` with `description` (at most 65535 bytes, stored in the
  // clear in the blob) and `entropy` (any bytes, not stored) as associated
  // data. Returns false, leaving `blob` empty, when not ready, the
  // description is too long or the cipher fails.
  bool Protect(std::string_view plain, std::string_view description, std::string_view entropy,
               std::string& blob) const;

  // Opens a blob made by Protect with the same key and entropy. Returns
  // false, leaving `plain` empty, for a malformed or changed blob, another
  // key or another entropy. `description` may be null.
  bool Unprotect(std::string_view blob, std::string_view entropy, std::string& plain,
                 std::string* description) const;

 private:
  std::array<unsigned char, kKeySize> key_{};
  bool ready_ = false;
};

// EtcDir() + "machine.key": 32 raw key bytes, mode 0640.
std::string MachineKeyPath();

// Creates the machine key file with 32 random bytes and mode 0640 when none
// exists; never replaces an existing file. Returns true when a file exists
// afterwards (made here or by someone else), false when it cannot be made.
bool CreateMachineKey();

}  // namespace platform
