#include "console/Sheets/SheetTexts.h"

#include "foundation/Language.h"

QString Tr(int id, const char16_t* fallback) {
  const std::u16string text = LoadLangString(id, fallback);
  return QString::fromStdU16String(text);
}
