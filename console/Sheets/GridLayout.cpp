/*
 * Sizes a table's header and columns once, from the design widths and the width each heading needs
 * on two lines. It then widens columns whenever the model resets, inserts rows or changes data.
 * Widening only ever grows a column.
 */
#include "console/Sheets/GridLayout.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>

namespace {

// Room around a text inside a cell or a heading section.
constexpr int kTextPadding = 14;

// The narrowest width at which a column's heading fits on two lines
// broken at a space.
int TwoLineHeadingWidth(const QTableView& grid, int column) {
  const QAbstractItemModel* model = grid.model();
  // The model's FontRole font wins when the model gives one; otherwise the header view's font is
  // used.
  const QVariant fontRole = model->headerData(column, Qt::Horizontal, Qt::FontRole);
  const QFont font = fontRole.isValid() ? fontRole.value<QFont>() : grid.horizontalHeader()->font();
  const QFontMetrics metrics(font);
  const QStringList words =
      model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  int best = metrics.horizontalAdvance(words.join(QLatin1Char(' ')));
  // Tries each break between words and keeps the split whose longer line is narrowest. For
  // "Account Number Field" it compares the one-line width with max(w("Account"), w("Number
  // Field")) and max(w("Account Number"), w("Field")). With one word or none the loop does not
  // run: the one-line width, or 0 for an empty heading, plus padding stands.
  for (qsizetype split = 1; split < words.size(); ++split) {
    const int first = metrics.horizontalAdvance(words.mid(0, split).join(QLatin1Char(' ')));
    const int second = metrics.horizontalAdvance(words.mid(split).join(QLatin1Char(' ')));
    best = std::min(best, std::max(first, second));
  }
  return best + kTextPadding;
}

void WidenToCells(QTableView& grid) {
  for (int c = 0; c < grid.model()->columnCount(); ++c) {
    // Hidden columns keep their width.
    if (grid.isColumnHidden(c)) continue;
    // Called through the base class, where the method is public; virtual dispatch still reaches
    // the table's own measure of its cells.
    const int needed = static_cast<const QAbstractItemView&>(grid).sizeHintForColumn(c);
    if (needed > grid.columnWidth(c)) grid.setColumnWidth(c, needed);
  }
}

}  // namespace

void LayoutGrid(QTableView& grid, int rowHeight, std::span<const int> widths) {
  QHeaderView* header = grid.horizontalHeader();
  // The header view reads the word-wrap flag from its alignment.
  header->setDefaultAlignment(Qt::AlignCenter | Qt::Alignment(Qt::TextWordWrap));
  const QFontMetrics metrics(header->font());
  // For example, a row height of 20 and a line spacing of 15 give max(52, 42) = 52.
  header->setFixedHeight(std::max(2 * rowHeight + 12, 2 * metrics.lineSpacing() + 12));
  grid.verticalHeader()->setDefaultSectionSize(rowHeight);
  // Widths beyond the model's columns are ignored, and columns past the widths keep their current
  // width.
  const int columns = std::min(static_cast<int>(widths.size()), grid.model()->columnCount());
  for (int c = 0; c < columns; ++c) {
    grid.setColumnWidth(c, std::max(widths[static_cast<std::size_t>(c)], TwoLineHeadingWidth(grid, c)));
  }
  QTableView* view = &grid;
  // The view is the connection's context object, so the connections end when the view is
  // destroyed.
  auto widen = [view] { WidenToCells(*view); };
  QAbstractItemModel* model = grid.model();
  QObject::connect(model, &QAbstractItemModel::modelReset, view, widen);
  QObject::connect(model, &QAbstractItemModel::rowsInserted, view, widen);
  QObject::connect(model, &QAbstractItemModel::dataChanged, view, widen);
}
