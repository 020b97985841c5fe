#pragma once

class AlarmCommModel;
class ConsoleEngine;
class QPlainTextEdit;
class QString;
class QTableView;
class QWidget;

// The alarm sheet `SheetMASStatus` of the automation over IP: the alarm
// queue's connections grid and the automation's traffic memo. The widgets
// and the grid's model are `window`'s children; `window` and `engine` must
// outlive this. GUI thread only.
class MASStatusSheet {
 public:
  MASStatusSheet(QWidget& window, ConsoleEngine& engine) : window_(window), engine_(engine) {}
  MASStatusSheet(const MASStatusSheet&) = delete;
  MASStatusSheet& operator=(const MASStatusSheet&) = delete;

  // Builds the sheet's page (given to the window's tabs).
  QWidget* Build();
  // The grid from a copy of the alarm queue's rows (kept when the queue's
  // lock is busy), scrolled to the newest.
  void RefreshAlarmCommGrid();
  // Appends a line to the memo, first dropping its oldest lines when it
  // holds too many (MemoLinesToDrop).
  void AddMASCommText(const QString& text);
  // A line of the automation's traffic: its first 127 characters, shown
  // while the automation runs over IP.
  void ShowMasText(const QString& text);
  // The grid's headings in the language now chosen.
  void RetranslateHeadings();
  // The window's end: the grid holds no rows.
  void Clear();

  QTableView* AlarmCommGrid() const { return commGrid_; }
  QPlainTextEdit* MASCommMemo() const { return masMemo_; }

 private:
  QWidget& window_;
  ConsoleEngine& engine_;
  AlarmCommModel* commModel_ = nullptr;
  QTableView* commGrid_ = nullptr;
  QPlainTextEdit* masMemo_ = nullptr;
};
