/*
 * Walks each shown column of a table view and checks its heading and every cell against the
 * column's width minus the style's margins. Each text is measured in the font the model gives for
 * FontRole, or else in the header's or the grid's own font.
 */
#include "tests/console/Sheets/support/GridChecks.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>

void ExpectHeadingsAndCellsWhole(const QTableView& grid) {
  const QAbstractItemModel* model = grid.model();
  const QHeaderView* header = grid.horizontalHeader();
  // The header margin applies on both sides of a section, hence twice PM_HeaderMargin.
  const int headerMargin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  // Each side of a cell loses the focus-frame margin plus one pixel; for example, a margin of 2
  // takes 2 * (2 + 1) = 6 pixels.
  const int cellMargin = 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1);
  for (int c = 0; c < model->columnCount(); ++c) {
    if (grid.isColumnHidden(c)) continue;
    const QString heading = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    const QVariant fontRole = model->headerData(c, Qt::Horizontal, Qt::FontRole);
    const QFontMetrics headingMetrics(fontRole.isValid() ? fontRole.value<QFont>() : header->font());
    const int section = header->sectionSize(c) - headerMargin;
    // Each word must fit on its own, because wrapping breaks only at spaces and a longer word
    // would be cut.
    for (const QString& word : heading.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      EXPECT_LE(headingMetrics.horizontalAdvance(word), section) << "heading " << qPrintable(heading);
    }
    // The height of the heading wrapped to the section's width; 1000 is only a height tall enough
    // not to limit the wrap.
    const QRect wrapped =
        headingMetrics.boundingRect(QRect(0, 0, section, 1000), Qt::AlignCenter | Qt::TextWordWrap, heading);
    EXPECT_LE(wrapped.height(), header->height()) << "heading " << qPrintable(heading);
    for (int r = 0; r < model->rowCount(); ++r) {
      const QModelIndex index = model->index(r, c);
      const QString text = model->data(index, Qt::DisplayRole).toString();
      const QVariant cellFont = model->data(index, Qt::FontRole);
      const QFontMetrics metrics(cellFont.isValid() ? cellFont.value<QFont>() : grid.font());
      EXPECT_LE(metrics.horizontalAdvance(text) + cellMargin, grid.columnWidth(c))
          << "column " << qPrintable(heading) << " row " << r << ": " << qPrintable(text);
    }
  }
}
