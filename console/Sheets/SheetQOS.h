#pragma once
#include <QAbstractTableModel>
#include <QWidget>
#include <vector>

#include "console/Sheets/QueuePorts.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// The QOS grid's rows: a copy of the summary read; columns 5 to 7 coloured
// by signal level.
class QOSModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetRows(std::vector<QOSSummaryRec> rows);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QString Text(const QOSSummaryRec& r, int column) const;
  std::vector<QOSSummaryRec> rows_;
};

// The QOS sheet: the quality-of-service reports of one MAC or one
// City-CS-account, read when the operator asks. `data` must outlive it.
class SheetQOS final : public QWidget {
 public:
  explicit SheetQOS(QueueData& data, QWidget* parent = nullptr);

  void FindQOS();

  QOSModel* Model() const { return model_; }
  QLineEdit* txtQOSMAC;
  QLineEdit* txtQOSCity;
  QLineEdit* txtQOSCS;
  QLineEdit* txtQOSAccount;
  QPushButton* btnFindQOS;
  QLabel* lblQOSNotFound;
  QTableView* TopQOSGrid;

 private:
  QueueData& data_;
  QOSModel* model_;
};
