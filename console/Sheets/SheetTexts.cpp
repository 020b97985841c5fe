#include "console/Sheets/SheetTexts.h"

#include "foundation/Language.h"

QString Tr(int id, const char16_t* fallback) {
  // The language service cuts texts to its 49-character buffer; a default
  // text is shown whole.
  const std::u16string text = LanguageDllLoaded() ? LoadLangString(id, nullptr) : std::u16string();
  return text.empty() ? QString::fromUtf16(fallback) : QString::fromStdU16String(text);
}
