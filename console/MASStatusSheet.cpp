/*
 * Builds the sheet's page: a label, the connections grid, a second label and the read-only memo.
 * Later calls refresh the grid from copies of the alarm queue's rows and append traffic lines to
 * the memo, dropping old lines to keep it bounded. Build must run before any other call, because
 * the others use the widgets and the model it creates.
 */
#include "console/MASStatusSheet.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "console/AlarmRows.h"
#include "console/ConsoleEngine.h"
#include "console/GridModels.h"
#include "console/Sheets/GridLayout.h"
#include "console/Texts.h"

namespace {

// Keeps the newest rows in view.
void ScrollToNewest(QTableView* view) {
  // An empty model is not scrolled.
  if (view->model()->rowCount() > 0) view->scrollToBottom();
}

}  // namespace

QWidget* MASStatusSheet::Build() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(Text(569, u"Device Connections and Status"), page));
  // The model's parent is the window, not the page, so the model lives as long as the window.
  commModel_ = new AlarmCommModel(&window_);
  commGrid_ = new QTableView(page);
  commGrid_->setObjectName(QStringLiteral("TopAlarmCommGrid"));
  commGrid_->setModel(commModel_);
  commGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  commGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One width per column, including the first three columns, which are hidden below.
  static const int widths[kAlarmCommColumns] = {94, 46, 46, 52, 64, 116, 82, 44, 76, 200, 44, 40};
  for (int hidden : {0, 1, 2}) commGrid_->setColumnHidden(hidden, true);
  LayoutGrid(*commGrid_, 16, widths);
  // A stretch of 2 against the memo's 1 gives the grid two thirds of the spare height.
  layout->addWidget(commGrid_, 2);
  layout->addWidget(new QLabel(Text(568, u"MAS Connections and Status"), page));
  masMemo_ = new QPlainTextEdit(page);
  masMemo_->setObjectName(QStringLiteral("MASCommMemo"));
  masMemo_->setReadOnly(true);
  layout->addWidget(masMemo_, 1);
  return page;
}

void MASStatusSheet::RefreshAlarmCommGrid() {
  std::vector<AlarmCommCopy> rows;
  // Rows are replaced only when the copy succeeded; otherwise the grid keeps its last rows but is
  // still scrolled.
  if (AlarmQueue* queue = engine_.Queue(); queue != nullptr && CopyAlarmCommRows(*queue, rows)) {
    commModel_->SetRows(std::move(rows));
  }
  ScrollToNewest(commGrid_);
}

void MASStatusSheet::AddMASCommText(const QString& text) {
  // Example: if MemoLinesToDrop gives 3, a selection from the start across three blocks is removed
  // before the new line is appended.
  const int drop = MemoLinesToDrop(masMemo_->blockCount());
  if (drop > 0) {
    QTextCursor cursor(masMemo_->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
    cursor.removeSelectedText();
    masMemo_->moveCursor(QTextCursor::End);
  }
  masMemo_->appendPlainText(text);
}

void MASStatusSheet::ShowMasText(const QString& text) {
  // Lines are dropped unless the automation mode is 1.
  if (engine_.AutomationMode() == 1) AddMASCommText(text.left(127));
}

// Signals a change across every column, so the views ask the model for their heading texts again.
void MASStatusSheet::RetranslateHeadings() { commModel_->headerDataChanged(Qt::Horizontal, 0, kAlarmCommColumns - 1); }

void MASStatusSheet::Clear() { commModel_->SetRows({}); }
