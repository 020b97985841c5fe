/*
 * Converts between the stored form of ten-digit accounts (marked city, CS, four-character account)
 * and the texts the sheets show, parse and search with. HexValue is the shared parser behind each
 * path.
 */
#include "console/Sheets/AccountCodec.h"

#include <cstdio>

namespace AccountCodec {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint16_t HexValue(std::string_view text, bool& ok) {
  // The limit of four characters keeps the 32-bit sum at or below 0xFFFF. For example, "1A" gives
  // 26. A bad digit still counts as 0 in the loop, but the final result is 0.
  ok = !text.empty() && text.size() <= 4;
  std::uint32_t value = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) ok = false;
    value = value * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
  }
  return ok ? static_cast<std::uint16_t>(value) : 0;
}

std::string TenDigitText(std::uint16_t city, std::uint16_t cs, std::string_view account) {
  // Only the city's low byte is printed, so the mark does not appear. For example, city 0x8012, CS
  // 0x00AB and "1234" give "1200AB1234".
  if (!IsMarked(city)) return "000000" + std::string(account);
  char head[7];
  std::snprintf(head, sizeof head, "%02X%04X", city & 0xFFu, static_cast<unsigned>(cs));
  return head + std::string(account);
}

std::string TenDigitText(std::string_view cityText, std::string_view csText,
                         std::string_view account) {
  bool cityOk = false, csOk = false;
  const std::uint16_t city = HexValue(cityText, cityOk);
  const std::uint16_t cs = HexValue(csText, csOk);
  // A readable city without the mark, such as "0012", still gives "000000" plus the account,
  // because the numeric overload checks the mark. An unreadable CS counts as 0.
  if (!cityOk) return "000000" + std::string(account);
  return TenDigitText(city, csOk ? cs : 0, account);
}

bool SplitTenDigit(std::string_view text, TenDigitParts& out) {
  // All ten characters are checked first, so the later HexValue calls cannot fail and their ok is
  // ignored. out is written only on success.
  if (text.size() != 10) return false;
  for (char c : text)
    if (HexDigit(c) < 0) return false;
  bool ok = false;
  TenDigitParts parts;
  // For example, "1200AB1234" gives city 0x8012, CS 0x00AB and account "1234".
  parts.city = static_cast<std::uint16_t>(HexValue(text.substr(0, 2), ok) | kTenDigitMark);
  parts.cs = HexValue(text.substr(2, 4), ok);
  parts.account = std::string(text.substr(6, 4));
  out = parts;
  return true;
}

SearchTexts SearchParts(std::string_view text) {
  // For example, "1200AB1234" gives city "0012", CS "00AB" and account "1234". The city comes back
  // unmarked, and StartGetSubscribers adds the mark later.
  std::string padded(text.substr(0, 10));
  padded.insert(0, 10 - padded.size(), '0');
  return {"00" + padded.substr(0, 2), padded.substr(2, 4), padded.substr(6, 4)};
}

}  // namespace AccountCodec
