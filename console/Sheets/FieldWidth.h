#pragma once
#include <QLineEdit>

// Makes `edit` exactly as wide as `characters` of its widest letters with
// its frame and margins, so that a short field reads as what it holds
// rather than stretching across its sheet. `characters` must be positive.
void FitToCharacters(QLineEdit& edit, int characters);

// Makes `edit` exactly as wide as `text` in its font with its frame and
// margins: for a read-only field, the longest text it shows.
void FitToText(QLineEdit& edit, const QString& text);
