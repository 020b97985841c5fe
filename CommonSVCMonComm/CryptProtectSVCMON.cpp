/*
 * Builds and checks the protected status-link record. EncryptData stamps the text with the clock's
 * time, appends its CRC and protects the record with the machine key and the port's entropy.
 * DecryptData reverses this and checks the stamp and the CRC. Both take the entropy from port_
 * through Entropy, and the machine key through Protector, which loads it again while it is not
 * ready.
 */
#include "CommonSVCMonComm/CryptProtectSVCMON.h"

#include <cstring>

#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "foundation/Crc16.h"
#include "foundation/TimeStamp.h"

namespace {
constexpr char kDescription[] = "This is a description";
constexpr int kEntropyOffsetMask = 0x7F;
constexpr std::size_t kEntropyBytes = 16;
constexpr std::size_t kCrcSize = 2;
constexpr std::size_t kRecordOverhead = kTimeStampSize + kCrcSize;

std::uint16_t RecordCrc(const std::string& record, std::size_t length) {
  return CalcCRC16(reinterpret_cast<const std::uint8_t*>(record.data()), length);
}

void Wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }
}  // namespace

CryptProtectSVCMON::CryptProtectSVCMON(const EntropyTable& table, const platform::Clock& clock)
    : table_(table), clock_(clock), protector_(std::make_unique<platform::MachineProtect>()) {}

const platform::MachineProtect* CryptProtectSVCMON::Protector() {
  if (protector_ == nullptr || !protector_->Ready()) {
    protector_ = std::make_unique<platform::MachineProtect>();
  }
  // Null when a fresh load still finds no machine key, so the callers fail rather than use it.
  return protector_->Ready() ? protector_.get() : nullptr;
}

bool CryptProtectSVCMON::GetEntropy(std::array<std::uint8_t, kEntropySize>& out, int port) const {
  if (port == 0) return false;
  // The mask keeps the offset at 0 to 127, so the 16 bytes read end at byte 142 at most, inside
  // the 144-byte table; port 200 reads bytes 72 to 87.
  const std::size_t offset = static_cast<std::size_t>(port & kEntropyOffsetMask);
  std::memcpy(out.data(), table_.data() + offset, kEntropyBytes);
  // The added zero caps the entropy text at 16 bytes even when the table bytes hold no zero.
  out[kEntropyBytes] = 0;
  return true;
}

// The entropy as the protection takes it: a zero-terminated text, so its
// length runs to its first zero byte, that byte included.
std::string CryptProtectSVCMON::Entropy(int port) const {
  std::array<std::uint8_t, kEntropySize> bytes{};
  // Empty only for port 0; any other port returns at least the terminating zero, so callers can
  // tell the two apart by emptiness.
  if (!GetEntropy(bytes, port)) return "";
  const char* text = reinterpret_cast<const char*>(bytes.data());
  return std::string(text, std::strlen(text) + 1);
}

bool CryptProtectSVCMON::EncryptData(std::string_view text, std::string& payload) {
  payload.clear();
  const platform::MachineProtect* protector = Protector();
  if (protector == nullptr || text.size() > kMaxText) return false;
  std::string record(kTimeStampSize, '\0');
  GetTimeStamp(reinterpret_cast<std::uint8_t*>(record.data()), clock_);
  record.append(text);
  const std::uint16_t crc = RecordCrc(record, record.size());
  record.push_back(static_cast<char>(crc & 0xFF));
  record.push_back(static_cast<char>(crc >> 8));
  const std::string entropy = Entropy(port_);
  const bool made = !entropy.empty() && protector->Protect(record, kDescription, entropy, payload);
  // The clear record is wiped whether or not the protection succeeded.
  Wipe(record);
  if (!made || payload.size() > static_cast<std::size_t>(kMaxFramePayload)) {
    payload.clear();
    return false;
  }
  return true;
}

bool CryptProtectSVCMON::DecryptData(std::string_view payload, std::string& text) {
  text.clear();
  const platform::MachineProtect* protector = Protector();
  const std::string entropy = Entropy(port_);
  if (protector == nullptr || entropy.empty()) return false;
  std::string record;
  if (!protector->Unprotect(payload, entropy, record, nullptr)) return false;
  std::uint8_t now[kTimeStampSize];
  GetTimeStamp(now, clock_);
  // The size bounds come first, so the CRC bytes at size-2 and size-1 exist when read; a 5-byte
  // text makes a 13-byte record with a 6-byte stamp.
  const bool valid =
      record.size() >= kRecordOverhead && record.size() <= kLinkBufferSize &&
      CheckTimeStamp(reinterpret_cast<const std::uint8_t*>(record.data()), now, kTimeLimit) &&
      RecordCrc(record, record.size() - kCrcSize) ==
          (static_cast<std::uint8_t>(record[record.size() - 2]) |
           static_cast<std::uint8_t>(record[record.size() - 1]) << 8);
  // The text is what lies between the stamp and the CRC.
  if (valid) text = record.substr(kTimeStampSize, record.size() - kRecordOverhead);
  Wipe(record);
  return valid;
}
