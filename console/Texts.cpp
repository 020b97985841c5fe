/*
 * Converts between QString and std::u16string and wraps the language-string lookups so that
 * widgets get QString texts.
 */
#include "console/Texts.h"

#include "foundation/Language.h"

QString FromUtf16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  // Copies the UTF-16 code units one for one, with no conversion.
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

QString Text(int id, const char16_t* fallback) {
  if (id <= 0) return QString::fromUtf16(fallback);
  return FromUtf16(LoadLangString(id, fallback));
}

QString Translated(const QString& text) { return FromUtf16(TranslateText(ToU16(text))); }
