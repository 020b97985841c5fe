/*
 * Reads the pending session requests through the QueueData port into a table model and shows them
 * in a read-only, single-selection grid with fixed column widths, where an administrator can
 * delete the selected request. Tick refreshes only while an administrator is logged in and the
 * database is online. Each refresh replaces the model's rows wholesale, then selects again the
 * request that was selected before, matched by its id. listRead_ records whether any read has
 * succeeded: until then a failed read emits databaseNotConnected, and DeleteSelected does nothing.
 */
#include "console/Sheets/SheetCommandQueue.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "console/Sheets/GridLayout.h"
#include "console/Sheets/QueueFormat.h"
#include "console/Sheets/SheetTexts.h"
#include "foundation/HexText.h"

// A model reset, not row inserts: views drop their indexes and the selection, so the caller has to
// restore the selection afterwards.
void CommandQueueModel::SetRows(std::vector<SessionRequestRec> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// A flat table: only the invisible root has children.
int CommandQueueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CommandQueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant CommandQueueModel::data(const QModelIndex& index, int role) const {
  // A row past the vector gives an empty variant; every cell of every column is centred.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  const SessionRequestRec& r = rows_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0: {
      char mac[13];
      MACToText(r.mac, mac);
      return QString::fromLatin1(mac);
    }
    case 1: return QString::fromStdString(RequestActionText(r.type));
    case 2: return QString::fromUtf8(RequestDataText(r));
    // Column 3 shows the stored expiry setting as a bare number; column 4 shows it as text.
    case 3: return QString::number(r.expirySet);
    case 4: return QString::fromStdU16String(RequestExpiryText(r));
    default: return QStringLiteral("X");
  }
}

QVariant CommandQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0: return Tr(278, u"MAC");
    case 1: return Tr(527, u"Action");
    case 2: return Tr(528, u"Data");
    case 3: return Tr(529, u"Expiration Type");
    case 4: return Tr(530, u"Expiration Time (sec)");
    default: return {};
  }
}

SheetCommandQueue::SheetCommandQueue(SheetHost& host, QueueData& data, QWidget* parent)
    : QWidget(parent), host_(host), data_(data), model_(new CommandQueueModel(this)) {
  setWindowTitle(Tr(552, u"Command Queue"));
  auto* layout = new QVBoxLayout(this);
  TopCmdQueueGrid = new QTableView(this);
  TopCmdQueueGrid->setModel(model_);
  TopCmdQueueGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  TopCmdQueueGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  TopCmdQueueGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One width per model column, five as columnCount returns; the header is then fixed so these
  // widths stay.
  const int widths[5] = {100, 130, 180, 100, 180};
  LayoutGrid(*TopCmdQueueGrid, 18, widths);
  TopCmdQueueGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  layout->addWidget(TopCmdQueueGrid);
  btnDeleteCmd = new QPushButton(Tr(350, u"Delete"), this);
  btnDeleteCmd->setEnabled(false);
  layout->addWidget(btnDeleteCmd);
  connect(btnDeleteCmd, &QPushButton::clicked, this, &SheetCommandQueue::DeleteSelected);
}

void SheetCommandQueue::Tick() {
  if (host_.AdministratorLoggedIn() && host_.DatabaseOnline()) RefreshCommandQueue();
}

// With single selection only the first selected row counts; a row past the model's end gives None
// rather than indexing outside the vector.
DbId SheetCommandQueue::SelectedId() const {
  const QModelIndexList rows = TopCmdQueueGrid->selectionModel()->selectedRows();
  if (rows.isEmpty() || rows[0].row() >= model_->rowCount()) return DbId::None();
  return model_->Rows()[static_cast<std::size_t>(rows[0].row())].requestId;
}

void SheetCommandQueue::RefreshCommandQueue() {
  // Disabled first, so a failed read leaves Delete off.
  btnDeleteCmd->setEnabled(false);
  std::vector<SessionRequestRec> rows;
  if (!data_.LoadSessionRequests(rows)) {
    if (!listRead_) emit databaseNotConnected();
    return;
  }
  listRead_ = true;
  // Rows move as requests are collected or expire: the selection follows
  // the request, not the row number.
  const DbId selected = SelectedId();
  // The selection was taken before this call, because the reset drops it.
  model_->SetRows(std::move(rows));
  for (int r = 0; r < model_->rowCount(); ++r) {
    const SessionRequestRec& rec = model_->Rows()[static_cast<std::size_t>(r)];
    // Rows with data text get a taller row of 30.
    if (!RequestDataText(rec).empty()) TopCmdQueueGrid->setRowHeight(r, 30);
    if (selected.IsSet() && rec.requestId == selected)
      TopCmdQueueGrid->selectionModel()->select(
          model_->index(r, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Delete is enabled only when at least one row is listed.
  btnDeleteCmd->setEnabled(model_->rowCount() > 0);
}

void SheetCommandQueue::DeleteSelected() {
  // The sheet may be shown to anyone; deleting needs an administrator.
  if (!host_.AdministratorLoggedIn() || !listRead_) return;
  const DbId id = SelectedId();
  if (id.IsNone()) return;
  // Nothing is deleted unless the operator answers OK.
  if (!host_.AskOkCancel(Tr(350, u"Delete"), QStringLiteral("Delete the selected command?")))
    return;
  // Checked again, since the login state can change while the modal question is open.
  if (!host_.AdministratorLoggedIn()) return;
  // On success the selection is cleared, so the refresh does not try to select the deleted id
  // again; if deletion fails, the list is left as it was.
  if (data_.DeleteSessionRequest(id)) {
    TopCmdQueueGrid->clearSelection();
    RefreshCommandQueue();
  }
}
