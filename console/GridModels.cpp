/*
 * Table models that turn row copies into the grids' cells, colours and headings. SetRows replaces
 * a model's rows whole. The connection and user models keep the view's selection by signalling
 * only changed cells when the row count is unchanged, and reset otherwise. The user model also
 * routes in-place edits back through its Edit callback with the row's operator id, leaving its own
 * rows untouched until the next SetRows.
 */
#include "console/GridModels.h"

#include <QBrush>
#include <QColor>

#include "console/Colors.h"
#include "console/Texts.h"

void AlarmMemoryModel::SetRows(std::vector<std::pair<QString, QString>> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// Flat table: any valid parent has no children, as QAbstractTableModel views expect.
int AlarmMemoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AlarmMemoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant AlarmMemoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  if (role == Qt::DisplayRole) {
    const auto& row = rows_[index.row()];
    return index.column() == 0 ? row.first : row.second;
  }
  // 0xFFFF unpacks through toQColor as red 255, green 255, blue 0, so the history's text is
  // yellow.
  if (role == Qt::ForegroundRole) return QBrush(toQColor(0xFFFF));
  return {};
}

void AlarmCommModel::SetRows(std::vector<Row> rows) {
  // The same row count keeps the view's selection and scroll position: only
  // the cells change.
  if (rows.size() == rows_.size()) {
    rows_ = std::move(rows);
    // Skipped when both lists are empty, since index(0, 0) would then be invalid.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kAlarmCommColumns - 1));
    return;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int AlarmCommModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AlarmCommModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kAlarmCommColumns;
}

QVariant AlarmCommModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[index.row()];
  if (role == Qt::DisplayRole) return QString::fromStdString(row.texts[index.column()]);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  // Only the status column is coloured; the other columns fall back to the view's defaults.
  if (index.column() != kAlarmCommStatusColumn) return {};
  const bool green = StatusShadeFor(row.automationState) == StatusShade::kGreen;
  // 0x8000 unpacks as red 0, green 128, blue 0, with white text for a green status shade; any
  // other shade gets grey 0xC0C0C0 with black text.
  if (role == Qt::BackgroundRole) return QBrush(green ? toQColor(0x8000) : toQColor(0xC0C0C0));
  if (role == Qt::ForegroundRole) return QBrush(green ? QColor(Qt::white) : QColor(Qt::black));
  return {};
}

QVariant AlarmCommModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const int ids[kAlarmCommColumns] = {278, 284, 283, 570, 290, 289, 572, 573, 212, 528, 564, 571};
  static const char16_t* texts[kAlarmCommColumns] = {
      u"MAC",  u"CS ID",  u"City ID", u"SSGGG",        u"Account Number", u"Last Heard",
      u"Device IP Address", u"Port", u"Status", u"Data", u"Auto IP/Port", u"Auto Response"};
  // Out-of-range sections give no heading rather than reading past the two tables.
  if (section < 0 || section >= kAlarmCommColumns) return {};
  return Text(ids[section], texts[section]);
}

QString LevelText(int level) {
  // Any non-zero level counts as Operator; only 0 is Administrator.
  return level != 0 ? Text(312, u"Operator") : Text(313, u"Administrator");
}

void UserListModel::SetRows(std::vector<OperatorRec> rows) {
  if (rows.size() == rows_.size()) {
    rows_ = std::move(rows);
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 1));
    return;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

const OperatorRec* UserListModel::RowAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[row];
}

int UserListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int UserListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant UserListModel::data(const QModelIndex& index, int role) const {
  const OperatorRec* rec = RowAt(index.row());
  if (rec == nullptr) return {};
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  // A read-only grid greys every cell.
  if (role == Qt::BackgroundRole && !editable_) return QBrush(toQColor(0xC0C0C0));
  // For editing, the level column gives 0 or 1, collapsing every non-zero level to 1.
  if (role == Qt::EditRole && index.column() == 1) return rec->level != 0 ? 1 : 0;
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  if (index.column() == 0) return QString::fromUtf16(rec->name);
  return LevelText(rec->level);
}

QVariant UserListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? Text(279, u"User Name") : Text(277, u"Authority Level");
}

bool UserListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const OperatorRec* rec = RowAt(index.row());
  // Refused without a valid row, the edit role or an Edit callback.
  if (rec == nullptr || role != Qt::EditRole || !edit_) return false;
  std::u16string name(rec->name);
  int level = rec->level;
  if (index.column() == 0) {
    // Names are cut to their first 30 characters; the unedited column keeps its current value, so
    // the callback always gets both.
    name = ToU16(value.toString().left(30));
  } else {
    level = value.toInt();
  }
  // The callback's result is returned as is; rows_ itself is not changed here.
  return edit_(rec->operatorId, name, level);
}

Qt::ItemFlags UserListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (editable_) flags |= Qt::ItemIsEditable;
  return flags;
}
