/*
 * Checks that a field is visible, no wider than a quarter of its sheet, and wide enough for its
 * longest text plus kMargins in its own font. LongestText builds that text by repeating the widest
 * letter.
 */
#include "tests/console/Sheets/support/FieldChecks.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

namespace {

// A frame and the text's margins on both sides.
constexpr int kMargins = 8;

}  // namespace

void ExpectSizedToItsText(const QWidget& sheet, const QWidget& field, const QString& longest) {
  EXPECT_TRUE(field.isVisible()) << qPrintable(field.objectName()) << " " << qPrintable(longest);
  EXPECT_LE(field.width(), sheet.width() / 4)
      << qPrintable(field.objectName()) << " " << qPrintable(longest) << " is stretched across the sheet";
  EXPECT_LE(field.fontMetrics().horizontalAdvance(longest) + kMargins, field.width())
      << qPrintable(field.objectName()) << " cuts " << qPrintable(longest);
}

QString LongestText(const QWidget& field, const QString& letters, int length) {
  const QFontMetrics metrics(field.font());
  // letters must not be empty, because front() is read before the loop. On a tie the earlier
  // letter is kept, since only a strictly wider one replaces it.
  QChar widest = letters.front();
  for (QChar letter : letters) {
    if (metrics.horizontalAdvance(letter) > metrics.horizontalAdvance(widest)) widest = letter;
  }
  return QString(length, widest);
}
