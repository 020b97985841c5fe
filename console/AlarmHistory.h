#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "console/AlarmRows.h"
#include "console/HistoryReads.h"

class AlarmMemoryModel;
class QFont;
class QTableView;
class QWidget;
struct AlertMemory;

// The alarm sheet's history: the grid `TopAlarmMemoryGrid` and the reads
// that fill it, each on a thread of its own (HistoryReads) under the busy
// rule (AlarmHistoryGate). A read reports by the host notification
// kDataReadyAlarmHistory; RefreshAlarmHistoryRows then shows its rows. The
// grid and its model are `window`'s children; `window`, `read` and `alerts`
// must outlive this. GUI thread only.
class AlarmHistory {
 public:
  using Read = std::function<bool(std::uint16_t city, std::uint16_t csid, std::stop_token stop)>;

  AlarmHistory(QWidget& window, const Read& read, const AlertMemory& alerts)
      : window_(window), read_(read), alerts_(alerts) {}
  AlarmHistory(const AlarmHistory&) = delete;
  AlarmHistory& operator=(const AlarmHistory&) = delete;

  // Builds the grid, in `fixed` font, as a child of `parent`.
  QTableView* BuildGrid(QWidget* parent, const QFont& fixed);
  // The city and CS an enterprise installation reads the history of.
  void SetIdentity(std::uint16_t city, std::uint16_t csid) {
    city_ = city;
    csid_ = csid;
  }
  // Starts a read when the busy rule lets one start; false when none
  // started (box 706 when no thread could be made).
  bool StartGetAlarmHistory();
  // A read reported: the list's rows in the grid, scrolled to the newest;
  // after a failed read the grid keeps the rows it shows.
  void RefreshAlarmHistoryRows();
  // A read started and has not reported yet.
  bool HistoryBusy() const { return gate_.Busy(); }
  // Asks every read to stop and waits for each to end.
  void StopAll();
  // The window's end: the grid holds no rows.
  void Clear();

  QTableView* AlarmMemoryGrid() const { return memoryGrid_; }

 private:
  QWidget& window_;
  const Read& read_;
  const AlertMemory& alerts_;
  std::uint16_t city_ = 0, csid_ = 0;
  AlarmMemoryModel* memoryModel_ = nullptr;
  QTableView* memoryGrid_ = nullptr;
  AlarmHistoryGate gate_;
  // Whether the last read that reported succeeded; set by its thread
  // before it reports.
  std::shared_ptr<std::atomic<bool>> readOK_ = std::make_shared<std::atomic<bool>>(true);
  HistoryReads reads_;
};
