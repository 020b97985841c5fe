#include "CentralStation/Receiver/ReceiverIdentity.h"

#include <algorithm>
#include <string_view>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/HexText.h"

namespace {

std::uint16_t ReadHexWord(const ConfigFile& config, const char* key) {
  char text[kSizeCityCs] = {};
  config.ReadString(key, text, sizeof text, kDefaultCityCs, nullptr);
  std::int32_t value = 0;
  if (!HexTextToWord(text, value)) return 0xFFFF;
  return static_cast<std::uint16_t>(value);
}

// A decimal text of at most `digits` digits; anything else reads as 0.
std::uint16_t ReadDecimal(const ConfigFile& config, const char* key, const char* def,
                          std::size_t size) {
  char text[8] = {};
  config.ReadString(key, text, std::min(size, sizeof text), def, nullptr);
  std::uint16_t value = 0;
  for (const char c : std::string_view(text)) {
    if (c < '0' || c > '9') return 0;
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

}  // namespace

ReceiverIdentity ReadReceiverIdentity(const ConfigFile& config) {
  ReceiverIdentity id;
  const std::int32_t account = config.ReadInteger(kKeyOvlPAccount, kDefaultAccount);
  id.account = (account >= 0 && account <= 0xFFFF) ? static_cast<std::uint16_t>(account) : 0xFFFF;
  id.city = ReadHexWord(config, kKeyOvlPCity);
  id.csid = ReadHexWord(config, kKeyOvlPCs);
  id.receiverNumber =
      ReadDecimal(config, kKeyReceiverNumber, kDefaultReceiverNumber, kSizeReceiverNumber);
  id.groupNumber = ReadDecimal(config, kKeyGroupNumber, kDefaultGroupNumber, kSizeGroupNumber);
  return id;
}
