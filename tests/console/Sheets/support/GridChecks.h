#pragma once
#include <QTableView>

// Fails the test where a shown column of `grid` cuts a text: its heading
// must fit its section (on as many lines as the heading's height holds,
// broken at spaces), and every cell's text its column's width.
void ExpectHeadingsAndCellsWhole(const QTableView& grid);
