/*
 * Reads the clear request text of the status link and its arguments. ParseCommand splits off the
 * name and the bracketed argument and looks the name up in kCommands. The command handlers then
 * read the argument with DecodeSubscriberStatusChange (52 hex digits into a fixed record) or
 * ParseDecimalArgument (a strtol number).
 */
#include "CommonSVCMonComm/StatusCommands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/HexText.h"

namespace {

struct CommandName {
  const char* name;
  int code;
};

// Names match by exact equality, so CFGREFRESH never catches CFGREFRESHONLY; a name missing here
// yields kCmdUnknown.
constexpr CommandName kCommands[] = {
    {"STATUS", kCmdStatus},
    {"AUTOTEST", kCmdAutoTest},
    {"OVLTEST", kCmdOvlTest},
    {"OVLREGISTER", kCmdOvlRegister},
    {"OVLSETPIN", kCmdOvlSetPin},
    {"CFGREFRESH", kCmdCfgRefresh},
    {"SETRECOVERYMODE", kCmdSetRecoveryMode},
    {"SETINSTALLCODE", kCmdSetInstallCode},
    {"OVLUNREGISTER", kCmdOvlUnregister},
    {"DASHBOARDSTATUS", kCmdDashboardStatus},
    {"CFGREFRESHONLY", kCmdCfgRefreshOnly},
    {"SUBSCRIBERSTATUSCHANGE", kCmdSubscriberStatusChange},
};

// Low byte first: bytes 0x34, 0x12 give 0x1234.
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

int ParseCommand(std::string_view text, std::string& argument) {
  argument.clear();
  const std::size_t marker = text.find("CMD=");
  if (marker == std::string_view::npos) return kCmdUnknown;
  const std::size_t start = marker + 4;
  const std::size_t semicolon = text.find(';', start);
  const std::size_t open = text.find('(', start);
  const std::size_t close = text.find(')', start);
  // The argument is taken before the ';' check, so a text with no ';' returns kCmdUnknown yet may
  // still leave an argument.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open &&
      close - open - 1 <= kMaxCommandArgument) {
    argument.assign(text.substr(open + 1, close - open - 1));
  }
  if (semicolon == std::string_view::npos) return kCmdUnknown;
  // A '(' anywhere after the start wins over an earlier ';'. "CMD=OVLSETPIN(1234);" gives the name
  // OVLSETPIN and the argument 1234, while "CMD=STATUS;x(1)" gives the name "STATUS;x", which is
  // unknown.
  const std::size_t end = open != std::string_view::npos ? open : semicolon;
  const std::string_view name = text.substr(start, end - start);
  if (name.size() >= kMaxCommandName) return kCmdUnknown;
  for (const CommandName& command : kCommands) {
    if (name == command.name) return command.code;
  }
  return kCmdUnknown;
}

bool DecodeSubscriberStatusChange(std::string_view hex, SubscriberStatusChangeRec& rec) {
  if (hex.size() < kSubscriberStatusChangeDigits) return false;
  // Decoding into a local array keeps rec unchanged when a digit is bad.
  std::uint8_t bytes[kSubscriberStatusChangeSize];
  if (HexTextToBytes(hex.substr(0, kSubscriberStatusChangeDigits), bytes, sizeof bytes) !=
      static_cast<int>(sizeof bytes)) {
    return false;
  }
  // Byte layout: 0-3 account, 4 unused, 5-6 csid, 7-8 city, 9-20 MAC, 21 unused, 22-25 flag.
  std::memcpy(rec.account, bytes, 4);
  rec.account[4] = '\0';
  rec.csid = static_cast<std::int16_t>(Le16(bytes + 5));
  rec.city = static_cast<std::int16_t>(Le16(bytes + 7));
  std::memcpy(rec.mac, bytes + 9, 12);
  rec.mac[12] = '\0';
  rec.flag = static_cast<std::uint32_t>(bytes[22]) | static_cast<std::uint32_t>(bytes[23]) << 8 |
             static_cast<std::uint32_t>(bytes[24]) << 16 | static_cast<std::uint32_t>(bytes[25]) << 24;
  return true;
}

bool ParseDecimalArgument(const std::string& argument, long& value) {
  const char* text = argument.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  // When no digits are read the result is false and value is left untouched; a number out of range
  // comes back as strtol's clamped LONG_MAX or LONG_MIN.
  if (end == text) return false;
  value = parsed;
  return true;
}
