#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The request texts of the status link: "CMD=" name, then ";" or
// "(" argument ")" ";". Names are exact (case matters).
enum StatusLinkCommand : int {
  kCmdUnknown = -1,
  kCmdStatus = 0,
  kCmdAutoTest = 6,
  kCmdOvlTest = 7,
  kCmdOvlRegister = 8,
  kCmdOvlSetPin = 9,
  kCmdCfgRefresh = 10,
  kCmdSetRecoveryMode = 11,
  kCmdSetInstallCode = 12,
  kCmdOvlUnregister = 13,
  kCmdDashboardStatus = 14,
  kCmdCfgRefreshOnly = 15,
  kCmdSubscriberStatusChange = 18,
};

// The longest argument taken, in characters; a longer one is left empty.
inline constexpr std::size_t kMaxCommandArgument = 298;
// A name this long or longer is unknown.
inline constexpr std::size_t kMaxCommandName = 60;

// The code of `text` and its argument: "CMD=" must occur; the name starts
// after it and ends at the first "(" after it, or else at the first ";"
// (which must exist). The argument is the text between that "(" and the
// first ")" after the start, when both exist and it has 0 to 298
// characters; otherwise `argument` is empty. Text after the request is
// ignored.
int ParseCommand(std::string_view text, std::string& argument);

// The installer code of SETINSTALLCODE: exactly this many characters (the
// console's key field); a code of any other length is refused.
inline constexpr std::size_t kInstallCodeLength = 10;

// The argument of SUBSCRIBERSTATUSCHANGE: 26 bytes sent as 52 hex digits.
struct SubscriberStatusChangeRec {
  char account[5];       // four hex digits and a zero
  std::int16_t csid;     // little-endian on the wire
  std::int16_t city;     // little-endian on the wire
  char mac[13];          // twelve hex digits and a zero
  std::uint32_t flag;    // non-zero: Comm Fail; zero: Comm Fail Restore
};
inline constexpr std::size_t kSubscriberStatusChangeSize = 26;
inline constexpr std::size_t kSubscriberStatusChangeDigits = 52;

// Decodes the first 52 characters of `hex` into `rec`. False, leaving `rec`
// as it was, for fewer than 52 characters or a character that is not a hex
// digit. The account and MAC texts always end with their zero byte,
// whatever the sender put there.
bool DecodeSubscriberStatusChange(std::string_view hex, SubscriberStatusChangeRec& rec);

// The argument read as a decimal integer (leading blanks and a sign
// allowed, text after the digits ignored, as strtol reads it). False when
// it starts with no number.
bool ParseDecimalArgument(const std::string& argument, long& value);
