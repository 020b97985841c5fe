#include "console/Sheets/SheetTexts.h"

#include <QComboBox>
#include <QStringList>

#include "foundation/Language.h"

QString Tr(int id, const char16_t* fallback) {
  // The language service cuts texts to its 49-character buffer; a default
  // text is shown whole.
  const std::u16string text = LanguageDllLoaded() ? LoadLangString(id, nullptr) : std::u16string();
  return text.empty() ? QString::fromUtf16(fallback) : QString::fromStdU16String(text);
}

void SetComboTexts(QComboBox* combo, const QStringList& texts) {
  if (combo->count() == 0) {
    combo->addItems(texts);
    return;
  }
  for (int i = 0; i < combo->count() && i < texts.size(); ++i) combo->setItemText(i, texts[i]);
}
