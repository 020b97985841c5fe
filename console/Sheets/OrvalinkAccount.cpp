/*
 * Converts the network-service sheet's own-account fields between stored 16-bit values and the hex
 * or decimal texts the sheet shows. It also maps a registration result code to the message or PIN
 * prompt to show, and checks a typed PIN. Parsing is strict about width: a text of the wrong
 * length or with a bad character reads as 0, never a partial value.
 */
#include "console/Sheets/OrvalinkAccount.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "console/Sheets/AccountCodec.h"

namespace {

// The format is upper-case hex, zero-padded to `digits`. For example, Hex(0xA, 2) gives "0A". A
// wider value is not cut: Hex(0x123, 2) gives "123".
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

bool AllF(const std::string& t) {
  return !t.empty() && t.find_first_not_of("Ff") == std::string::npos;
}

bool IsHex(const std::string& t) {
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !t.empty();
}

// An all-F text maps back to kUnsetValue instead of its numeric value. For example, "FF" gives
// 0xFFFF, not 255, while "1A" gives 26. Length is judged by the caller through `lengthOk`.
std::uint16_t HexField(const std::string& t, bool lengthOk) {
  if (!lengthOk || !IsHex(t)) return 0;
  if (AllF(t) && t.size() >= 2) return kUnsetValue;
  return static_cast<std::uint16_t>(std::strtoul(t.c_str(), nullptr, 16));
}

// Requires exactly `length` decimal digits. For example, "07" gives 7, while "7" or "7a" gives 0.
std::uint16_t DecimalField(const std::string& t, std::size_t length) {
  if (t.size() != length || t.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::strtoul(t.c_str(), nullptr, 10));
}

}  // namespace

OwnAccountTexts FormatOwnAccount(const OwnAccount& a, bool directMode, int enterpriseMode) {
  OwnAccountTexts t;
  const std::string unset = directMode ? "FFF" : "FF";
  t.city = a.city == kUnsetValue ? unset : Hex(a.city, 2);
  // In direct mode a CS of 0x12 shows as "012". With enterprise mode 2 the same CS shows as
  // "0012", whatever the mode.
  const int csDigits = enterpriseMode == 2 ? 4 : directMode ? 3 : 2;
  t.cs = a.cs == kUnsetValue ? unset : Hex(a.cs, csDigits);
  t.account = Hex(a.account, 4);
  if (enterpriseMode == 2) t.account = AccountCodec::TenDigitText(a.city, a.cs, t.account);
  // Eight bytes fit the widest 16-bit value, five digits plus the terminator. A receiver number of
  // 5 shows as "05" and a group of 7 as "007".
  char number[8];
  std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(a.receiverNumber));
  t.receiverNumber = number;
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(a.groupNumber));
  t.groupNumber = number;
  return t;
}

OwnAccount ParseOwnAccount(const OwnAccountTexts& t, bool directMode, int enterpriseMode) {
  OwnAccount a;
  if (enterpriseMode == 2) {
    const std::string& digits = t.account;
    a.receiverNumber = a.groupNumber = 0;
    // The ten digits are hex. For example, "0A00120034" gives city 0x0A, CS 0x0012 and account
    // 0x0034, and then the city gets the mark. All-zero digits leave the city unmarked.
    if (digits.size() != 10 || !IsHex(digits)) {
      a.city = a.cs = a.account = 0;
      return a;
    }
    a.account = static_cast<std::uint16_t>(std::strtoul(digits.substr(6, 4).c_str(), nullptr, 16));
    a.cs = static_cast<std::uint16_t>(std::strtoul(digits.substr(2, 4).c_str(), nullptr, 16));
    a.city = static_cast<std::uint16_t>(std::strtoul(digits.substr(0, 2).c_str(), nullptr, 16));
    if (a.city != 0 || a.cs != 0) a.city |= AccountCodec::kTenDigitMark;
    return a;
  }
  // A city of 3 characters is taken only in direct mode. Elsewhere it reads as 0.
  a.city = HexField(t.city, t.city.size() == 2 || (directMode && t.city.size() == 3));
  a.cs = HexField(t.cs, t.cs.size() == (directMode ? 3u : 2u));
  a.account = HexField(t.account, t.account.size() == 4);
  a.receiverNumber = DecimalField(t.receiverNumber, 2);
  a.groupNumber = DecimalField(t.groupNumber, 3);
  return a;
}

// Codes 4, 36 and 64 share one prompt, and 8 and 72 ask for a PIN with an empty prompt. An
// unlisted code gives the default action: no message and no PIN entry.
RegistrationAction ActionForResult(int code) {
  switch (code) {
    case 0: return {725, u"Registration Success!", false, 0, nullptr};
    case 2: return {726, u"Primary Subscriber Not in database", false, 0, nullptr};
    case 16: return {731, u"Secondary Subscriber Not in database", false, 0, nullptr};
    case 18: return {732, u"Both Subscribers Not in database", false, 0, nullptr};
    case 32: return {0, nullptr, true, 727, u"Bad PIN#, Re-enter 4 digit PIN#"};
    case 4:
    case 36:
    case 64: return {0, nullptr, true, 728, u"Account exists, Enter 4 digit PIN#"};
    case 8:
    case 72: return {0, nullptr, true, 0, u""};
    default: return {};
  }
}

// Length is checked before characters, so "12G" gives 730, not 729. "1A2B" sets pin to 0x1A2B. On
// any non-zero return `pin` is left as it was.
int ParsePin(const std::string& text, std::uint16_t& pin) {
  if (text.empty() || text == "0") return -1;
  if (text.size() != 4) return 730;
  if (!IsHex(text)) return 729;
  pin = static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
  return 0;
}
