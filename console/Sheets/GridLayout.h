#pragma once
#include <span>

#include <QTableView>

// Lays out one of the console's grids over its model (set before the
// call): rows `rowHeight` high; headings centred and wrapped at spaces on
// up to two lines, twice the row height plus 12 high (at least two lines of
// the heading's font); every column its design width from `widths` (one a
// column, in model order), widened where its heading would not fit on two lines.
// Whenever the model's rows change, a column whose cells need more room
// widens to fit them; columns never narrow again, so the grid does not
// jump from one refresh to the next.
void LayoutGrid(QTableView& grid, int rowHeight, std::span<const int> widths);
