#pragma once
#include <cstdint>
#include <string>

// The network-service sheet's own-account fields: how the stored identity
// is shown and how typed texts are read back. Free of widgets.

inline constexpr std::uint16_t kUnsetValue = 0xFFFF;

struct OwnAccount {
  std::uint16_t city = kUnsetValue, cs = kUnsetValue, account = kUnsetValue;
  std::uint16_t receiverNumber = 0, groupNumber = 0;
};

struct OwnAccountTexts {
  std::string city, cs, account, receiverNumber, groupNumber;
};

// The texts shown for `a`: city 2 hex digits and CS 2 (direct mode 3; 4
// with ENTERPRISE_MODE_ 2), "FF" ("FFF" in direct mode) for an unset
// value; account 4 hex digits, or with ENTERPRISE_MODE_ 2 the ten-digit
// text; receiver number "%02d", group number "%03d".
OwnAccountTexts FormatOwnAccount(const OwnAccount& a, bool directMode, int enterpriseMode);

// The values of typed texts. A text of the wrong length gives 0; a text of
// only "F"s of the shown width gives the unset value 0xFFFF again, so an
// unset city or CS survives a save. City: 2 characters (2 or 3 in direct
// mode); CS: 2 (3 in direct mode); account: 4; receiver number 2 digits,
// group number 3. With ENTERPRISE_MODE_ 2 the account field holds ten
// digits: account = digits 7-10, CS = 3-6, city = 1-2, all hex, the city
// marked when city or CS is not 0; receiver and group 0.
OwnAccount ParseOwnAccount(const OwnAccountTexts& t, bool directMode, int enterpriseMode);

// What a registration result asks for.
struct RegistrationAction {
  int messageId = 0;          // a message to show, 0 none
  const char16_t* message = nullptr;
  bool pinEntry = false;      // ask for the PIN
  int promptId = 0;           // the PIN prompt, 0 an empty one
  const char16_t* prompt = nullptr;
};
RegistrationAction ActionForResult(int code);

// A typed PIN: 0 with `pin` set for exactly 4 hex digits; -1 for an empty
// answer or "0" (nothing to do); 729 for other characters; 730 for another
// length.
int ParsePin(const std::string& text, std::uint16_t& pin);
