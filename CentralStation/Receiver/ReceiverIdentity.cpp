/*
 * Reads this receiver's identity from the ini file. An unreadable account, city or CSID reads as
 * 0xFFFF, and a non-decimal receiver or group number reads as 0. AcceptCityCSID then tells whether
 * a message's city and CSID belong to this receiver, widening the accepted CSIDs to a range when
 * CSID ranges are on.
 */
#include "CentralStation/Receiver/ReceiverIdentity.h"

#include <algorithm>
#include <string_view>

#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/HexText.h"

namespace {

// CSID ranges: the ids from the primary one on, capped by the ceiling of
// the primary id's half.
constexpr int kRangeSpan = 99;
constexpr int kLowRangeCeiling = 127;
constexpr int kHighRangeCeiling = 255;

// A decimal text of at most `digits` digits; anything else reads as 0.
std::uint16_t ReadDecimal(const ConfigFile& config, const char* key, const char* def,
                          std::size_t size) {
  char text[8] = {};
  config.ReadString(key, text, std::min(size, sizeof text), def, nullptr);
  std::uint16_t value = 0;
  for (const char c : std::string_view(text)) {
    // Any non-digit, including a sign or a space, makes the whole value 0; an empty text also
    // stays 0.
    if (c < '0' || c > '9') return 0;
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

}  // namespace

std::uint16_t ReadHexWord(const ConfigFile& config, const char* key) {
  char text[kSizeCityCs] = {};
  config.ReadString(key, text, sizeof text, kDefaultCityCs, nullptr);
  std::int32_t value = 0;
  if (!HexTextToWord(text, value)) return 0xFFFF;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t ReadAccount(const ConfigFile& config, const char* key) {
  const std::int32_t value = config.ReadInteger(key, kDefaultAccount);
  // A negative value or one above 65535, such as 70000, reads as 0xFFFF.
  return (value >= 0 && value <= 0xFFFF) ? static_cast<std::uint16_t>(value) : 0xFFFF;
}

ReceiverIdentity ReadReceiverIdentity(const ConfigFile& config) {
  ReceiverIdentity id;
  id.account = ReadAccount(config, kKeyOvlPAccount);
  id.city = ReadHexWord(config, kKeyOvlPCity);
  id.csid = ReadHexWord(config, kKeyOvlPCs);
  id.receiverNumber =
      ReadDecimal(config, kKeyReceiverNumber, kDefaultReceiverNumber, kSizeReceiverNumber);
  id.groupNumber = ReadDecimal(config, kKeyGroupNumber, kDefaultGroupNumber, kSizeGroupNumber);
  return id;
}

bool AcceptCityCSID(const ReceiverIdentity& id, bool vpn, std::uint16_t city, std::uint16_t csid) {
  // Mode 2 accepts every city and CSID without checking the identity.
  if (EnterpriseMode == 2) return true;
  if (city != id.city) return false;
  if (!vpn) return csid == id.csid;
  const int first = id.csid;
  const int ceiling = first > kLowRangeCeiling ? kHighRangeCeiling : kLowRangeCeiling;
  // max keeps the primary id in its range: p=200 gives 200..255 and p=32 gives 32..127. For
  // p=0xFFFF the ceiling lies below p, so only 0xFFFF is accepted.
  const int last = std::max(first, std::min(first + kRangeSpan, ceiling));
  return csid >= first && csid <= last;
}
