#pragma once
#include <cstdint>
#include <vector>

#include "CentralStation/Codec/CommunicatorMessage.h"

// Message buffers for the codec tests, written the way a communicator lays
// them out.
namespace commtest {

inline constexpr std::uint8_t kMac[6] = {0x02, 0xA4, 0xE7, 0x00, 0x00, 0x01};

// A buffer of kCommBufferSize bytes holding the header and MAC of a
// message: flags, cipher and origin word and kind as given, the echo bytes
// 26..29 = 0x11 0x22 0x33 0x44, reserved 32..39 = 0xA0..0xA7, firmware
// 1.2.3, body length field 0x0BEE, and `body` at offset 48.
inline std::vector<std::uint8_t> Request(std::uint16_t flags, std::uint16_t cipherOrigin,
                                         std::uint16_t kind,
                                         const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> m(kCommBufferSize, 0xCC);
  const char magic[] = "CBKPPR";
  for (int i = 0; i < 6; ++i) m[i] = static_cast<std::uint8_t>(magic[i]);
  WriteLE16(&m[6], flags);
  WriteLE16(&m[8], cipherOrigin);
  WriteLE16(&m[10], 0);
  WriteLE16(&m[12], kind);
  for (int i = 0; i < 6; ++i) m[14 + i] = kMac[i];
  m[26] = 0x11; m[27] = 0x22; m[28] = 0x33; m[29] = 0x44;
  for (int i = 0; i < 8; ++i) m[32 + i] = static_cast<std::uint8_t>(0xA0 + i);
  WriteLE16(&m[40], 1); WriteLE16(&m[42], 2); WriteLE16(&m[44], 3);
  WriteLE16(&m[46], 0x0BEE);
  for (std::size_t i = 0; i < body.size(); ++i) m[48 + i] = body[i];
  return m;
}

}  // namespace commtest
