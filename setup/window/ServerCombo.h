#pragma once
#include <QString>

class QComboBox;

// The server boxes: entry 0 is "none", other entries are server names, and
// a name may be typed.

// Makes `box` an editable box holding only "none" (no server list can be
// browsed), its text cut to 63 characters.
void FillServerCombo(QComboBox* box);
// The server the box names: false and "" for "none"; else the typed or
// chosen text, true when not empty.
bool ReadServerCombo(QString& text, const QComboBox* box);
// Shows `text`: "none" for an empty text; else the first equal entry, or the
// text added as a new last entry.
void SelectServerCombo(const QString& text, QComboBox* box);
