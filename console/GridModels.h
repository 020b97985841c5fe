#pragma once
#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>

#include "console/AlarmRows.h"
#include "data/DbId.h"
#include "data/OperatorRec.h"

// The grids' models. Each holds copies of its rows, replaced whole by a
// refresh; the views never reach the engine or its locks.

// The alarm history: two texts a row, yellow, no headings.
class AlarmMemoryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetRows(std::vector<std::pair<QString, QString>> rows);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<std::pair<QString, QString>> rows_;
};

// The connections grid: one row per queued alarm record.
class AlarmCommModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using Row = AlarmCommCopy;
  using QAbstractTableModel::QAbstractTableModel;
  void SetRows(std::vector<Row> rows);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<Row> rows_;
};

// The users grid: name and level of each operator; edits go to `edit` with
// the edited row's operator (never another row's).
class UserListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Called with the row's operator id, the new name and the new level;
  // returns whether the change was stored.
  using Edit = std::function<bool(DbId operatorId, const std::u16string& name, int level)>;
  explicit UserListModel(Edit edit, QObject* parent = nullptr)
      : QAbstractTableModel(parent), edit_(std::move(edit)) {}
  void SetRows(std::vector<OperatorRec> rows);
  const OperatorRec* RowAt(int row) const;
  void SetEditable(bool editable) { editable_ = editable; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  Edit edit_;
  std::vector<OperatorRec> rows_;
  bool editable_ = true;
};

// The level texts of the users grid, by level (0 administrator).
QString LevelText(int level);
