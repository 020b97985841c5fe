#pragma once
#include <QPlainTextEdit>

// The read-only list of this PC's IP addresses, one a line: as wide as the
// longest dotted address and four lines high, so that it reads as the list
// it is rather than as an empty box; a longer list scrolls up and down.
// Never null; owned by `parent`.
QPlainTextEdit* AddressListMemo(QWidget* parent);
