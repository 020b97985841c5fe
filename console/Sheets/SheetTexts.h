#pragma once
#include <QString>
#include <QStringList>

// The text of language string `id`, or `fallback` when the language
// library has none.
QString Tr(int id, const char16_t* fallback);

class QComboBox;
// Gives an empty combo the items `texts`, or renames the items of a combo
// already filled with as many (after a language change), keeping its
// selection.
void SetComboTexts(QComboBox* combo, const QStringList& texts);
