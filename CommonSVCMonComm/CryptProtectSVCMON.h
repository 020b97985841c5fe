#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/MachineProtect.h"

// The protection of one status-link payload. The clear record is a 6-byte
// UTC time stamp, the text, and the CRC-16 of both, low byte first; it is
// protected for this machine (platform::MachineProtect) with the
// description "This is a description" and an entropy chosen by the link's
// port: the 16 bytes of the installation's entropy table at (port AND
// 0x7F), up to its first zero byte, and a zero byte. Being able to read the
// machine key is the right to use the link.
//
// Threads: EncryptData and DecryptData may run on several threads at once
// when the port is not changed meanwhile (both owners set it before each
// use from the same value).
class CryptProtectSVCMON {
 public:
  static constexpr std::size_t kEntropyTableSize = 144;
  using EntropyTable = std::array<std::uint8_t, kEntropyTableSize>;
  static constexpr std::size_t kEntropySize = 17;
  // The longest text whose record fits a link buffer.
  static constexpr std::size_t kMaxText = 1016;
  // Seconds the time stamps of sender and receiver may differ by (within
  // the same minute).
  static constexpr unsigned kTimeLimit = 6;

  // `table` is the installation's STATUS_LINK_ENTROPY; `clock` must outlive
  // the object. Loads the machine key; a missing key is tried again at use.
  explicit CryptProtectSVCMON(const EntropyTable& table,
                              const platform::Clock& clock = platform::SystemClock());
  CryptProtectSVCMON(const CryptProtectSVCMON&) = delete;
  CryptProtectSVCMON& operator=(const CryptProtectSVCMON&) = delete;

  // Stores the port that selects the entropy; 0 selects none.
  void SetPort(int port) { port_ = port; }
  int GetPort() const { return port_; }

  // The 17 entropy bytes of `port`; false for port 0.
  bool GetEntropy(std::array<std::uint8_t, kEntropySize>& out, int port) const;

  // Builds the record of `text` (at most kMaxText bytes) stamped now and
  // protects it into `payload`. False, with `payload` empty, without a
  // machine key, for port 0, a longer text or a payload longer than a frame
  // allows (999 bytes).
  bool EncryptData(std::string_view text, std::string& payload);

  // Unprotects `payload` and checks, in this order, that it opens with this
  // machine's key and the port's entropy, that its stamp lies in the current
  // minute within 5 seconds of now, and its CRC. True with `text` set to the
  // record's text; false, with `text` empty, at the first failed check.
  bool DecryptData(std::string_view payload, std::string& text);

 private:
  // The machine key's protector, loaded again while it is not ready.
  const platform::MachineProtect* Protector();
  std::string Entropy(int port) const;

  const EntropyTable table_;
  const platform::Clock& clock_;
  int port_ = 0;
  std::unique_ptr<platform::MachineProtect> protector_;
};
