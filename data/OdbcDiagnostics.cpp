/*
 * Turns an ODBC handle's first diagnostic record into a single readable line. FirstDiagnostic
 * reads the SQLSTATE and the message as wide text, growing its buffer until the message fits.
 * FailureText then strips the leading bracket tags, trims each line and joins the lines together.
 */
#include "data/OdbcDiagnostics.h"

#include <sqlext.h>

#include <algorithm>
#include <vector>

#include "foundation/Utf16.h"

namespace {

// The SQLSTATE and the whole message of the handle's first diagnostic
// record; false when it has none.
bool FirstDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, std::string& state,
                     std::string& message) {
  // Five SQLSTATE characters and a terminator.
  SQLWCHAR stateText[6] = {};
  SQLINTEGER native = 0;
  std::vector<SQLWCHAR> text(512);
  for (;;) {
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(handleType, handle, 1, stateText, &native, text.data(),
                                      static_cast<SQLSMALLINT>(text.size()), &length))) {
      return false;
    }
    // `length` counts characters without the terminator, so a value below the buffer size means
    // the whole message fit. Example: a 700-character message in the 512-unit buffer resizes the
    // buffer to 701, and the second call fits. The growth stops at 0x7FFF because the buffer
    // length is passed as SQLSMALLINT.
    if (static_cast<std::size_t>(length) < text.size() || text.size() >= 0x7FFF) break;
    text.assign(std::min<std::size_t>(static_cast<std::size_t>(length) + 1, 0x7FFF), 0);
  }
  // Guarantees a terminator even when a message at the cap was cut.
  text.back() = 0;
  state = ToUtf8(reinterpret_cast<const char16_t*>(stateText));
  message = ToUtf8(reinterpret_cast<const char16_t*>(text.data()));
  return true;
}

}  // namespace

std::string FailureText(std::string_view message) {
  // Example: "[a][b]Text" becomes "Text". An unmatched '[' stops the stripping, and so does a
  // message of one character.
  while (message.size() > 1 && message.front() == '[') {
    const std::size_t end = message.find(']');
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  constexpr std::string_view kBlanks = " \t\r";
  std::string text;
  while (!message.empty()) {
    const std::size_t end = std::min(message.find('\n'), message.size());
    std::string_view line = message.substr(0, end);
    message.remove_prefix(std::min(end + 1, message.size()));
    line.remove_prefix(std::min(line.find_first_not_of(kBlanks), line.size()));
    // A line made only of blanks is emptied by the prefix step; find_last_not_of then gives npos,
    // npos + 1 is 0, and nothing more is removed.
    line.remove_suffix(line.size() - (line.find_last_not_of(kBlanks) + 1));
    if (line.empty()) continue;
    // Example: the lines "x", ";" and "y" give "x; / y".
    if (line != ";" && !text.empty()) text += " / ";
    for (char c : line) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  return text;
}

std::string FirstDiagnosticLine(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string state, message;
  if (!FirstDiagnostic(handleType, handle, state, message)) return "";
  return state + ": " + FailureText(message);
}
