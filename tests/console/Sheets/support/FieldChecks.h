#pragma once
#include <QString>
#include <QWidget>

// Fails the test where `field` is stretched across `sheet` (wider than a
// quarter of it) or too narrow to show `longest`, the longest text it
// holds, whole in its own font.
void ExpectSizedToItsText(const QWidget& sheet, const QWidget& field, const QString& longest);

// The longest text `field` takes: `length` of the widest of `letters`.
QString LongestText(const QWidget& field, const QString& letters, int length);
