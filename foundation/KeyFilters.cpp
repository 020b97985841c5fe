/*
 * Key-press filters that upper-case ASCII letters where needed and set any character outside the
 * allowed set to 0, always letting backspace through.
 */
#include "foundation/KeyFilters.h"

namespace {

char16_t UpperAscii(char16_t key) {
  return (key >= u'a' && key <= u'z') ? static_cast<char16_t>(key - u'a' + u'A') : key;
}

bool IsDigit(char16_t key) { return key >= u'0' && key <= u'9'; }

}  // namespace

void FilterDigitKey(char16_t& key) {
  if (!IsDigit(key) && key != kBackspaceKey) key = 0;
}

void FilterHexKey(char16_t& key) {
  key = UpperAscii(key);
  if (!IsDigit(key) && !(key >= u'A' && key <= u'F') && key != kBackspaceKey) key = 0;
}

// Like FilterHexKey but without 'A'; since letters are upper-cased first, 'a' is swallowed as
// well.
void FilterAccountKey(char16_t& key) {
  key = UpperAscii(key);
  if (!IsDigit(key) && !(key >= u'B' && key <= u'F') && key != kBackspaceKey) key = 0;
}
