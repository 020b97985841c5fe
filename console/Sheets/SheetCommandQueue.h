#pragma once
#include <QAbstractTableModel>
#include <QWidget>
#include <vector>

#include "console/Sheets/QueuePorts.h"
#include "console/Sheets/SheetHost.h"
#include "data/DbId.h"

class QPushButton;
class QTableView;

// The command-queue grid's rows: a copy of the session requests read.
class CommandQueueModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetRows(std::vector<SessionRequestRec> rows);
  const std::vector<SessionRequestRec>& Rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<SessionRequestRec> rows_;
};

// The command-queue sheet: every pending session request; an administrator
// deletes the selected one (by its id, after confirmation). The main
// window calls Tick on every 2 s tick while the sheet is visible.
class SheetCommandQueue final : public QWidget {
  Q_OBJECT
 public:
  SheetCommandQueue(SheetHost& host, QueueData& data, QWidget* parent = nullptr);

  // Refreshes the list while an administrator is logged in and the
  // database is online.
  void Tick();
  void RefreshCommandQueue();
  void DeleteSelected();

  CommandQueueModel* Model() const { return model_; }
  QTableView* TopCmdQueueGrid;
  QPushButton* btnDeleteCmd;

 signals:
  // The list could not be read (the main window shows "Database Not
  // Connected").
  void databaseNotConnected();

 private:
  DbId SelectedId() const;

  SheetHost& host_;
  QueueData& data_;
  CommandQueueModel* model_;
  bool listRead_ = false;
};
