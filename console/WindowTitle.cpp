/*
 * Builds the main window caption from TitleInputs by appending fixed texts and hex identity
 * fields, which Hex pads or cuts to a fixed width.
 */
#include "console/WindowTitle.h"

#include <cstdio>

namespace {

// Zero-pads to `digits` upper-case hex digits and keeps only the last `digits`: Hex(0x1A3, 2)
// gives "A3" and Hex(5, 3) gives "005".
std::u16string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  std::u16string out;
  // Only as many digits as asked: a wider value keeps its low digits.
  const std::string all(text);
  const std::string cut = all.substr(all.size() > static_cast<std::size_t>(digits)
                                         ? all.size() - digits : 0);
  for (char c : cut) out.push_back(static_cast<char16_t>(c));
  return out;
}

}  // namespace

std::u16string BuildWindowTitle(const TitleInputs& in) {
  std::u16string title = in.product.empty() ? u"Zarn-PC" : in.product;
  if (in.enterpriseMode == 2) title += u" Beta";
  std::u16string city, csid, account;
  if (in.hasLink) {
    city = Hex(in.city, 2);
    csid = Hex(in.csid, in.directMode != 0 ? 3 : 2);
    account = Hex(in.account, 4);
  }
  if (in.directMode != 0) {
    title += u" GSM  " + city + u"-" + csid + u"-" + account;
  } else if (in.enterpriseMode == 2) {
    if (in.hasLink && (in.city & 0x8000) != 0) {
      // Ten-digit identity with no dashes: city 0x8012, csid 0x34 and account 0x5678 give "
      // 12345678", because the city's high byte is dropped.
      title += u"  " + Hex(in.city & 0xFF, 2) + csid + account;
    } else {
      // Without the link, account is empty, so this appends just "  000000".
      title += u"  000000" + account;
    }
  } else {
    title += u"  " + city + u"-" + csid + u"-" + account;
  }
  if (in.enterpriseMode == 1) title += u" Enterprise";
  if (in.enterpriseMode == 2) title += u" Ten Digit";
  if (in.supervisor) title += in.enterpriseMode == 2 ? u" Supv." : u" Supervisor";
  if (in.monitor) title += u" Monitor";
  return title;
}
