#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Ten-digit accounts (ENTERPRISE_MODE_ 2): stored as a city, a CS and a
// four-character account, the city carrying the mark 0x8000. The ten digits
// are the city's two low hex digits, the CS's four hex digits and the four
// account characters. An unmarked city stands for a plain four-digit
// account, shown as "000000" and the account. One codec for every sheet.
namespace AccountCodec {

inline constexpr std::uint16_t kTenDigitMark = 0x8000;

// Whether `city` carries the ten-digit mark (bit 0x80 of its high byte).
inline bool IsMarked(std::uint16_t city) { return (city & kTenDigitMark) != 0; }

// A hex text ("%04X" or shorter) as a value; `ok` false for an empty text,
// a non-hex character or a value above 0xFFFF.
std::uint16_t HexValue(std::string_view text, bool& ok);

// The ten digits shown for a stored account: for a marked city its two low
// hex digits, the CS as "%04X" and the account; else "000000" + account.
std::string TenDigitText(std::uint16_t city, std::uint16_t cs, std::string_view account);
// The same from the display texts (city and CS as hex); an unreadable city
// counts as unmarked.
std::string TenDigitText(std::string_view cityText, std::string_view csText,
                         std::string_view account);

// The parts of ten typed digits, as a command or a setting stores them:
// city = digits 1-2 read as hex plus the mark, CS = digits 3-6 read as hex,
// account = digits 7-10 as typed. False, `out` untouched, unless `text` is
// exactly ten hex digits.
struct TenDigitParts {
  std::uint16_t city = 0;
  std::uint16_t cs = 0;
  std::string account;
};
bool SplitTenDigit(std::string_view text, TenDigitParts& out);

// The texts an account search uses: `text` padded on the left with "0" to
// ten characters (a longer text keeps its first ten); account = characters
// 7-10, CS = characters 3-6, city = "00" and characters 1-2. "12345" gives
// city "0000", CS "0001", account "2345".
struct SearchTexts {
  std::string city, cs, account;
};
SearchTexts SearchParts(std::string_view text);

}  // namespace AccountCodec
