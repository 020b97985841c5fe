#include "console/AlarmHistory.h"

#include <mutex>

#include <QHeaderView>
#include <QMessageBox>
#include <QTableView>

#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "console/Colors.h"
#include "console/GridModels.h"
#include "console/StatusPanel.h"
#include "console/Texts.h"
#include "data/PData.h"

QTableView* AlarmHistory::BuildGrid(QWidget* parent, const QFont& fixed) {
  memoryModel_ = new AlarmMemoryModel(&window_);
  memoryGrid_ = new QTableView(parent);
  memoryGrid_->setObjectName(QStringLiteral("TopAlarmMemoryGrid"));
  memoryGrid_->setModel(memoryModel_);
  memoryGrid_->horizontalHeader()->hide();
  memoryGrid_->verticalHeader()->hide();
  memoryGrid_->setShowGrid(false);
  memoryGrid_->setSelectionMode(QAbstractItemView::NoSelection);
  memoryGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  memoryGrid_->setToolTip(QStringLiteral("457"));
  memoryGrid_->setFont(fixed);
  memoryGrid_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  memoryGrid_->horizontalHeader()->setStretchLastSection(true);
  const int rowHeight = QFontMetrics(fixed).height() + 6;
  memoryGrid_->verticalHeader()->setDefaultSectionSize(rowHeight);
  // Exactly 15 whole rows in view: scrolled to the newest, the top row is
  // never cut.
  memoryGrid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memoryGrid_->setFixedHeight(15 * rowHeight + 2 * memoryGrid_->frameWidth());
  QPalette palette = memoryGrid_->palette();
  palette.setColor(QPalette::Base, toQColor(kAlarmColor));
  memoryGrid_->setPalette(palette);
  return memoryGrid_;
}

bool AlarmHistory::StartGetAlarmHistory() {
  if (!gate_.MayStart(alerts_.databaseOK)) return false;
  const bool byIdentity = EnterpriseMode == 1;
  const std::uint16_t city = byIdentity ? city_ : 0;
  const std::uint16_t csid = byIdentity ? csid_ : 0;
  // The thread owns what it uses: a copy of the read, the result list,
  // which is the data layer's and outlives the window, and the result flag;
  // the window's end stops and joins it.
  const bool started = reads_.Start([read = read_, city, csid, readOK = readOK_](std::stop_token stop) {
    const bool ok = read ? read(city, csid, stop) : true;
    if (stop.stop_requested()) return;
    readOK->store(ok);
    NotifyHostDataReady(kDataReadyAlarmHistory);
  });
  if (!started) {
    QMessageBox::warning(&window_, Text(403, u"Error"), Text(706, u"Could not start GetAlarmHistory thread."));
    return false;
  }
  gate_.Started();
  return true;
}

void AlarmHistory::RefreshAlarmHistoryRows() {
  gate_.Finished();
  // A read that failed (the database went before its state shows it) left
  // the list empty: the rows of the last good read stay in view.
  if (!readOK_->load()) return;
  std::vector<std::pair<QString, QString>> rows;
  {
    std::lock_guard<std::mutex> lock(PData::LatestMessageListLock);
    rows.reserve(PData::LatestMessageList.size());
    for (const LatestMessageRec& rec : PData::LatestMessageList) {
      rows.emplace_back(QString::fromUtf8(rec.line, strnlen(rec.line, sizeof rec.line)),
                        QString::fromUtf8(rec.second, strnlen(rec.second, sizeof rec.second)));
    }
  }
  memoryModel_->SetRows(std::move(rows));
  memoryGrid_->scrollToBottom();
}

void AlarmHistory::StopAll() { reads_.StopAll(); }

void AlarmHistory::Clear() { memoryModel_->SetRows({}); }
