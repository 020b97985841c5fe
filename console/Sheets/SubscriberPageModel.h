#pragma once
#include <QAbstractTableModel>
#include <vector>

#include "data/PData.h"

// The subscriber grid's rows: a copy of the display rows of the last page
// read, so cells, finders and the command dialog's copy need no lock. 11
// columns (column 11, Status Detail, only in the supervisor role).
class SubscriberPageModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kMac, kCity, kCs, kAccount, kLastHeard, kAccountStatus, kStatus, kSupervision,
                kLastIp, kSoftwareVersion, kStatusDetail, kColumnCount };

  SubscriberPageModel(bool supervisorRole, QObject* parent = nullptr);

  // Replaces the rows (a model reset). `tenDigit` shows column 4 as ten
  // digits; `secondary` paints columns 9 and 10 silver.
  void SetRows(std::vector<Subscriber> rows, bool tenDigit, bool secondary);
  const std::vector<Subscriber>& Rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QVariant Text(const Subscriber& s, int column) const;

  bool supervisor_;
  bool tenDigit_ = false;
  bool secondary_ = false;
  std::vector<Subscriber> rows_;
};
