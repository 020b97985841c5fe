/*
 * Builds the accounts sheet's widgets and wires them to an AccountsPresenter that holds the
 * paging, sort, list and search state. Each page read takes one path: the presenter fills a
 * request and may decline it, QtConcurrent runs GetSubscribers on a worker against data_, and a
 * QFutureWatcher hands the filled request back to OnDataReady on the UI thread. There the
 * presenter may drop it before the model shows its rows. RefreshAccountSummary gates the controls
 * on the host's database state and fills the three counters, and EndSubscriberRead and
 * ShowPageNumber set the buttons again after each read.
 */
#include "console/Sheets/SheetAccountManagement.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "console/Sheets/GridLayout.h"
#include "console/Sheets/SheetTexts.h"
#include "console/Sheets/SubDetailMulti.h"
#include "console/Sheets/SubscriberPageModel.h"

namespace {

// Hex-only edits that upper-case what is typed or pasted.
class UpperHexValidator final : public QRegularExpressionValidator {
 public:
  // Accepts only hex digits, in either case, with any length; the edit's max length sets the
  // limit.
  explicit UpperHexValidator(QObject* parent)
      : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), parent) {}
  // The input is upper-cased before the regular expression sees it, so a pasted "ab12" is kept and
  // shown as "AB12".
  State validate(QString& input, int& pos) const override {
    input = input.toUpper();
    return QRegularExpressionValidator::validate(input, pos);
  }
};

// The validator is parented to the edit, so it is deleted with it.
QLineEdit* HexEdit(QWidget* parent, int length) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(length);
  edit->setValidator(new UpperHexValidator(edit));
  return edit;
}

// One entry per multi-subscriber command button: the command passed to SendSubscriberCommand, the
// text ids of caption and tooltip with caption as their fallback text, and whether the button is
// hidden in the supervisor role.
struct CommandButton {
  int command;
  int tag;
  const char16_t* caption;
  int hint;
  bool receiverOnly;
};
// Array position is button position: entry i becomes commandButtons[i], and ShowCommandButtons
// reads receiverOnly by the same index.
constexpr CommandButton kCommandButtons[7] = {
    {kCmdNetworkServices, 526, u"FTP/Telnet", 484, true},
    {kCmdSoftwareUpdate, 521, u"Software Update", 537, true},
    {kCmdTestAlarm, 230, u"Test Alarm", 536, true},
    {kCmdDelete, 350, u"Delete", 535, false},
    {kCmdSubstitute, 351, u"Substitute", 534, false},
    {kCmdEnable, 344, u"Enable", 533, false},
    {kCmdConfiguration, 602, u"Configuration", 599, true}};

// Zero-pads to at least two upper-case hex digits, so 10 gives "0A"; a value above 0xFF keeps all
// its digits, so 0x1A3 gives "1A3".
QString HexText(std::uint16_t value) {
  return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// Reads the container's own flag once and copies it to each widget child. Layouts, validators and
// button groups are also children, and the cast skips them. Recursion only descends into QGroupBox
// children.
void EnableGroupChildren(QWidget* container) {
  const bool on = container->isEnabled();
  for (QObject* child : container->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget) continue;
    widget->setEnabled(on);
    if (qobject_cast<QGroupBox*>(widget)) EnableGroupChildren(widget);
  }
}

// Every widget below is parented to the sheet or to one of its group boxes, so Qt deletes them
// with the sheet. The model gets the supervisor role once, at construction.
SheetAccountManagement::SheetAccountManagement(SheetHost& host, AccountsData& data,
                                               AccountsEngine& engine,
                                               SubscriberCommandPorts& commands,
                                               CodeURLStore& urls, InstallKeyStore& keys,
                                               QWidget* parent)
    : QWidget(parent),
      host_(host),
      data_(data),
      engine_(engine),
      commands_(commands),
      urls_(urls),
      keys_(keys),
      presenter_(host, engine),
      model_(new SubscriberPageModel(host.SupervisorRole(), this)) {
  setWindowTitle(Tr(213, u"View Accounts"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  layout->addLayout(top);

  RadioGroupAccounts = new QGroupBox(this);
  accountButtons = new QButtonGroup(this);
  auto* radios = new QGridLayout(RadioGroupAccounts);
  lblActiveSubCount = new QLabel(QStringLiteral("0"), RadioGroupAccounts);
  lblCommFailSubCount = new QLabel(QStringLiteral("0"), RadioGroupAccounts);
  lblSubSubCount = new QLabel(QStringLiteral("0"), RadioGroupAccounts);
  // The counters sit beside the radio buttons in the order of their ids 0 to 2, which is also the
  // order of the texts FillAccountKinds sets.
  QLabel* counters[3] = {lblActiveSubCount, lblCommFailSubCount, lblSubSubCount};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(RadioGroupAccounts);
    accountButtons->addButton(radio, i);
    radios->addWidget(radio, i, 0);
    radios->addWidget(counters[i], i, 1);
  }
  top->addWidget(RadioGroupAccounts);

  GroupBoxSortBy = new QGroupBox(this);
  cmbSortBy = new QComboBox(GroupBoxSortBy);
  (new QVBoxLayout(GroupBoxSortBy))->addWidget(cmbSortBy);
  top->addWidget(GroupBoxSortBy);

  GroupBoxSearch = new QGroupBox(this);
  auto* search = new QHBoxLayout(GroupBoxSearch);
  // MAC searches take 12 hex digits, and city, CS and account take 4 here. ShowSheet later sets
  // the account limit to 10 when accounts have ten digits.
  txtMACTrace = HexEdit(GroupBoxSearch, 12);
  txtFindCity = HexEdit(GroupBoxSearch, 4);
  txtFindCS = HexEdit(GroupBoxSearch, 4);
  txtFindAccount = HexEdit(GroupBoxSearch, 4);
  btnFindMAC = new QPushButton(QStringLiteral("Find"), GroupBoxSearch);
  lblNotFound = new QLabel(Tr(619, u"Not Found"), GroupBoxSearch);
  lblNotFound->hide();
  search->addWidget(txtMACTrace);
  search->addWidget(txtFindCity);
  search->addWidget(txtFindCS);
  search->addWidget(txtFindAccount);
  search->addWidget(btnFindMAC);
  search->addWidget(lblNotFound);
  top->addWidget(GroupBoxSearch);

  btnRefreshSubscribers = new QPushButton(QStringLiteral("Refresh"), this);
  btnRecoveryMode = new QPushButton(QStringLiteral("Recovery Mode"), this);
  btnClearDatabase = new QPushButton(QStringLiteral("Clear Database"), this);
  lblDatabaseError = new QLabel(this);
  top->addWidget(btnRefreshSubscribers);
  top->addWidget(btnRecoveryMode);
  top->addWidget(btnClearDatabase);
  top->addWidget(lblDatabaseError);

  TopSubscriberGrid = new QTableView(this);
  TopSubscriberGrid->setModel(model_);
  TopSubscriberGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  TopSubscriberGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TopSubscriberGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Routes the grid's key presses through eventFilter so paging keys and arrow roll-over reach the
  // presenter.
  TopSubscriberGrid->installEventFilter(this);
  // One width per model column, so the array size must track SubscriberPageModel::kColumnCount.
  static constexpr int kWidths[SubscriberPageModel::kColumnCount] = {96, 42, 42, 68, 120, 86,
                                                                      78, 112, 86, 100, 102};
  LayoutGrid(*TopSubscriberGrid, TopSubscriberGrid->verticalHeader()->defaultSectionSize(), kWidths);
  // The status detail column exists only for the supervisor role. There its heading is moved to
  // the supervision column's visual place, and the model's column numbers stay the same.
  TopSubscriberGrid->setColumnHidden(SubscriberPageModel::kStatusDetail, !host.SupervisorRole());
  if (host.SupervisorRole())
    TopSubscriberGrid->horizontalHeader()->moveSection(SubscriberPageModel::kStatusDetail,
                                                       SubscriberPageModel::kSupervision);
  layout->addWidget(TopSubscriberGrid, 1);

  auto* paging = new QHBoxLayout;
  lblPageNum = new QLabel(this);
  btnFirst = new QPushButton(QStringLiteral("First"), this);
  btnPrev = new QPushButton(QStringLiteral("Prev"), this);
  btnNext = new QPushButton(QStringLiteral("Next"), this);
  btnLast = new QPushButton(QStringLiteral("Last"), this);
  paging->addWidget(lblPageNum);
  paging->addStretch();
  for (QPushButton* b : {btnFirst, btnPrev, btnNext, btnLast}) paging->addWidget(b);
  layout->addLayout(paging);

  GroupBoxCommands = new QGroupBox(Tr(525, u"Subscriber Commands"), this);
  auto* commandsRow = new QHBoxLayout(GroupBoxCommands);
  // Each lambda captures the command value itself, not the loop index, so a click sends that
  // button's command.
  for (int i = 0; i < 7; ++i) {
    const CommandButton& b = kCommandButtons[i];
    commandButtons[i] = new QPushButton(Tr(b.tag, b.caption), GroupBoxCommands);
    commandButtons[i]->setToolTip(Tr(b.hint, b.caption));
    commandsRow->addWidget(commandButtons[i]);
    connect(commandButtons[i], &QPushButton::clicked, this,
            [this, command = b.command] { SendSubscriberCommand(command); });
  }
  layout->addWidget(GroupBoxCommands);

  // Sort choice 0 is the account order, labelled by account format, and choice 1 is MAC order. The
  // combo's index is passed straight to the presenter as the sort order.
  const bool ten = presenter_.TenDigitAccounts();
  cmbSortBy->addItems({ten ? Tr(290, u"Account Number") : Tr(597, u"City-CS-Account"),
                       Tr(278, u"MACAddress")});

  connect(accountButtons, &QButtonGroup::idClicked, this,
          [this](int item) { presenter_.SelectListItem(item); });
  connect(cmbSortBy, &QComboBox::activated, this, [this](int index) {
    presenter_.SetSortOrder(index);
    StartGetSubscribers();
  });
  connect(btnRefreshSubscribers, &QPushButton::clicked, this, [this] {
    // Refresh resets the presenter's search kind to 0 and rereads the counters synchronously
    // before the asynchronous page read starts.
    presenter_.SetSearchKind(0);
    RefreshAccountSummary();
    StartGetSubscribers();
  });
  // Takes a presenter member such as First or Next, moves the page, then starts a read. Whether
  // each button can be clicked comes from ShowPageNumber.
  auto page = [this](void (AccountsPresenter::*move)()) {
    (presenter_.*move)();
    StartGetSubscribers();
  };
  connect(btnFirst, &QPushButton::clicked, this, [page] { page(&AccountsPresenter::First); });
  connect(btnPrev, &QPushButton::clicked, this, [page] { page(&AccountsPresenter::Prev); });
  connect(btnNext, &QPushButton::clicked, this, [page] { page(&AccountsPresenter::Next); });
  connect(btnLast, &QPushButton::clicked, this, [page] { page(&AccountsPresenter::Last); });
  connect(btnFindMAC, &QPushButton::clicked, this, &SheetAccountManagement::FindClick);
  connect(btnRecoveryMode, &QPushButton::clicked, this, &SheetAccountManagement::RecoveryModeClick);
  connect(btnClearDatabase, &QPushButton::clicked, this, &SheetAccountManagement::ClearDatabaseClick);
  // Focus jumps to `to` once `from` holds `at` characters and the target is enabled and visible.
  // For example, the second digit typed in the city moves to the CS edit. Only user edits trigger
  // it, not setText.
  auto advance = [this](QLineEdit* from, int at, QWidget* to) {
    connect(from, &QLineEdit::textEdited, this, [from, at, to] {
      if (from->text().size() >= at && to->isEnabled() && to->isVisible()) to->setFocus();
    });
  };
  advance(txtMACTrace, 12, btnFindMAC);
  advance(txtFindCity, 2, txtFindCS);
  advance(txtFindCS, 2, txtFindAccount);
  // The account jump length is fixed here from the account format at construction.
  advance(txtFindAccount, ten ? 10 : 4, btnFindMAC);
  // Shows the presenter's paging state before any read has run.
  ShowPageNumber();
}

// Blocks until each read still listed in reads_ has finished, so no worker is left using data_
// once the sheet is gone.
SheetAccountManagement::~SheetAccountManagement() {
  for (QFuture<SubscriberSearchRequest>& read : reads_) read.waitForFinished();
}

void SheetAccountManagement::ShowSheet() {
  // A supervisor's sheet that the host has disabled is left as it is.
  if (host_.SupervisorRole() && !isEnabled()) return;
  ShowRecoveryMode(presenter_.IsRecoveryModeOn());
  const bool hasLink = engine_.HasOrvalinkCS();
  // The engine's primary city and CS fill the search only when the city is blank and the engine
  // reports the link. Otherwise the host's current city and CS replace the fields' contents on
  // every show.
  if (txtFindCity->text().trimmed().isEmpty() && hasLink) {
    txtFindCity->setText(HexText(engine_.PrimaryCity()));
    txtFindCS->setText(HexText(engine_.PrimaryCS()));
  } else {
    txtFindCity->setText(HexText(host_.CurrentCity()));
    txtFindCS->setText(HexText(host_.CurrentCS()));
  }
  // Ten-digit accounts hide the city and CS edits and columns and widen the account edit and
  // column.
  const bool ten = presenter_.TenDigitAccounts();
  txtFindAccount->setMaxLength(ten ? 10 : 4);
  txtFindAccount->setFixedWidth(ten ? 150 : 65);
  txtFindCity->setVisible(!ten);
  txtFindCS->setVisible(!ten);
  TopSubscriberGrid->setColumnHidden(SubscriberPageModel::kCity, ten);
  TopSubscriberGrid->setColumnHidden(SubscriberPageModel::kCs, ten);
  TopSubscriberGrid->setColumnWidth(SubscriberPageModel::kAccount, ten ? 140 : 68);
  cmbSortBy->setCurrentIndex(presenter_.SortOrder());
  // The order matters: buttons and list texts are set first, then the counters are refreshed, and
  // only then does a page read start.
  ShowCommandButtons();
  FillAccountKinds();
  RefreshAccountSummary();
  StartGetSubscribers();
}

// Called on every timer tick while visible. The presenter's StartGetSubscribers decides whether a
// new read actually starts.
void SheetAccountManagement::Tick() {
  RefreshAccountSummary();
  StartGetSubscribers();
}

void SheetAccountManagement::FillAccountKinds() {
  // checkedId is -1 when no button is checked, so the first fill checks "Active" (id 0). A later
  // call keeps the list the operator chose.
  const int previous = accountButtons->checkedId();
  const int16_t ids[3] = {262, 265, 267};
  const char16_t* texts[3] = {u"Active", u"Comm Fail", u"Substitutable"};
  for (int i = 0; i < 3; ++i) accountButtons->button(i)->setText(Tr(ids[i], texts[i]));
  accountButtons->button(previous >= 0 && previous < 3 ? previous : 0)->setChecked(true);
}

void SheetAccountManagement::RefreshAccountSummary() {
  // Recovery mode follows the clear-database right exactly, both here and in EndSubscriberRead.
  btnClearDatabase->setEnabled(presenter_.CanClearDatabase());
  btnRecoveryMode->setEnabled(btnClearDatabase->isEnabled());
  const bool online = host_.DatabaseOnline();
  for (QWidget* w : std::initializer_list<QWidget*>{btnRefreshSubscribers, GroupBoxSearch,
                                                    GroupBoxCommands, RadioGroupAccounts}) {
    w->setEnabled(online);
  }
  GroupBoxSortBy->setEnabled(online);
  ::EnableGroupChildren(GroupBoxSearch);
  ::EnableGroupChildren(GroupBoxCommands);
  ::EnableGroupChildren(GroupBoxSortBy);
  // While offline the counters keep their last values. A summary the presenter could not read also
  // leaves them unchanged.
  if (!online) return;
  const AccountsPresenter::Summary s = presenter_.RefreshAccountSummary(data_);
  if (!s.read) return;
  lblActiveSubCount->setText(QString::number(s.active));
  lblCommFailSubCount->setText(QString::number(s.commFail));
  lblSubSubCount->setText(QString::number(s.substitutable));
}

void SheetAccountManagement::StartGetSubscribers() {
  SubscriberSearchRequest request;
  // The presenter fills the request from its paging, sort and search state. When it returns false,
  // nothing starts and the page label stays as it is.
  if (!presenter_.StartGetSubscribers(request)) return;
  ShowPageNumber();
  // The watcher is parented to the sheet and deletes itself after passing its result on. It is
  // connected before setFuture so a read that finishes at once still reports.
  auto* watcher = new QFutureWatcher<SubscriberSearchRequest>(this);
  connect(watcher, &QFutureWatcher<SubscriberSearchRequest>::finished, this, [this, watcher] {
    OnDataReady(watcher->result());
    watcher->deleteLater();
  });
  AccountsData* data = &data_;
  // The worker gets its own copy of the request and a pointer to data_, and returns the request
  // with its rows filled in.
  QFuture<SubscriberSearchRequest> read = QtConcurrent::run([data, request]() mutable {
    GetSubscribers(request, *data);
    return request;
  });
  // Finished futures are pruned before the new one is added, so reads_ holds only reads that may
  // still be running, which the destructor waits on.
  reads_.erase(std::remove_if(reads_.begin(), reads_.end(),
                              [](const QFuture<SubscriberSearchRequest>& f) { return f.isFinished(); }),
               reads_.end());
  reads_.push_back(read);
  watcher->setFuture(read);
}

void SheetAccountManagement::OnDataReady(SubscriberSearchRequest request) {
  int found = 0;
  // A result the presenter rejects changes nothing on screen, but pageArrived is still emitted so
  // listeners see every read end.
  if (!presenter_.OnDataReady(request, found)) {
    emit pageArrived();
    return;
  }
  // A result of 1 is the only value treated as a successful read. Any other value keeps the old
  // rows and shows the error label.
  if (request.result == 1) {
    lblDatabaseError->clear();
    // The selection is remembered by MAC text before the rows are replaced. For example, if the
    // rows with MACs A and C were selected and C is now row 5, row 5 is selected again.
    QSet<QString> selected;
    for (const QModelIndex& i : TopSubscriberGrid->selectionModel()->selectedRows())
      selected.insert(QString::fromStdString(model_->Rows()[static_cast<std::size_t>(i.row())].macText));
    // The last flag is the same PCS-and-not-primary condition under which ShowCommandButtons hides
    // the command group.
    model_->SetRows(std::move(request.rows), presenter_.TenDigitAccounts(),
                    engine_.HasPCSProtocol() && !engine_.IsPrimary());
    QItemSelection keep;
    for (int r = 0; r < model_->rowCount(); ++r) {
      if (selected.contains(QString::fromStdString(model_->Rows()[static_cast<std::size_t>(r)].macText)))
        keep.select(model_->index(r, 0), model_->index(r, SubscriberPageModel::kColumnCount - 1));
    }
    TopSubscriberGrid->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    // pendingRow_ -1 puts the cursor on the new page's last row and any other value on its first.
    // It is cleared after a successful read even when the page came back empty.
    if (pendingRow_ && model_->rowCount() > 0) {
      const int row = *pendingRow_ < 0 ? model_->rowCount() - 1 : 0;
      TopSubscriberGrid->selectionModel()->setCurrentIndex(
          model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    pendingRow_.reset();
  } else {
    lblDatabaseError->setText(QStringLiteral("Database Error"));
    lblDatabaseError->raise();
  }
  // found is a 1-based row from the presenter, and 0 means no search result to show.
  if (found != 0) ShowFoundRow(found);
  EndSubscriberRead();
  emit pageArrived();
}

// Puts the read controls back on, then gives clear-database and recovery mode the current rights
// again.
void SheetAccountManagement::EndSubscriberRead() {
  ShowPageNumber();
  btnRefreshSubscribers->setEnabled(true);
  btnFindMAC->setEnabled(true);
  RadioGroupAccounts->setEnabled(true);
  TopSubscriberGrid->setEnabled(true);
  btnClearDatabase->setEnabled(presenter_.CanClearDatabase());
  btnRecoveryMode->setEnabled(btnClearDatabase->isEnabled());
}

void SheetAccountManagement::ShowPageNumber() {
  const AccountsPresenter::PagingState p = presenter_.ShowPageNumber();
  // For example, page 3 of 7 reads "Page 3 of 7", and the four buttons take the presenter's flags.
  lblPageNum->setText(QStringLiteral("Page %1 of %2").arg(p.page).arg(p.count));
  btnFirst->setEnabled(p.first);
  btnPrev->setEnabled(p.prev);
  btnNext->setEnabled(p.next);
  btnLast->setEnabled(p.last);
}

void SheetAccountManagement::ShowFoundRow(int row) {
  // row is 1-based, so 4 selects model row 3. A row of 0, below 0 or past the page's rows shows
  // "Not Found" instead.
  if (row >= 1 && row <= model_->rowCount()) {
    const QModelIndex index = model_->index(row - 1, 0);
    TopSubscriberGrid->scrollTo(index);
    TopSubscriberGrid->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return;
  }
  lblNotFound->show();
}

void SheetAccountManagement::ShowRecoveryMode(bool on) {
  btnRecoveryMode->setText(on ? QStringLiteral("Recovery Mode Off") : QStringLiteral("Recovery Mode"));
  emit recoveryModeShown(on);
}

// With PCS on a non-primary engine, the whole group is hidden. With PCS on a primary it is shown,
// and without PCS its visibility is left as it was. Within the group, the four receiver-only
// buttons are hidden in the supervisor role.
void SheetAccountManagement::ShowCommandButtons() {
  if (engine_.HasPCSProtocol() && !engine_.IsPrimary()) {
    GroupBoxCommands->hide();
    return;
  }
  if (engine_.HasPCSProtocol()) GroupBoxCommands->show();
  for (int i = 0; i < 7; ++i)
    commandButtons[i]->setVisible(!kCommandButtons[i].receiverOnly || !host_.SupervisorRole());
}

// A search always looks in list 0 (Active), so that radio is checked and passed to the presenter
// first. The label is hidden here and shown again only by ShowFoundRow.
void SheetAccountManagement::FindClick() {
  lblNotFound->hide();
  accountButtons->button(0)->setChecked(true);
  presenter_.SelectListItem(0);
  // The presenter checks the trimmed fields, and a read starts only when it accepts them.
  if (presenter_.PrepareFind(txtMACTrace->text().trimmed().toStdString(),
                             txtFindAccount->text().trimmed().toStdString(),
                             txtFindCity->text().trimmed().toStdString(),
                             txtFindCS->text().trimmed().toStdString())) {
    StartGetSubscribers();
  }
}

void SheetAccountManagement::RecoveryModeClick() {
  // Turning recovery mode on needs the install key. Turning it off needs nothing, because `on`
  // stays false and goes straight to the presenter.
  if (!presenter_.CanClearDatabase()) return;
  bool on = false;
  if (!presenter_.IsRecoveryModeOn()) {
    // The button is disabled while the key dialog is open so it cannot be clicked again underneath
    // it.
    btnRecoveryMode->setEnabled(false);
    on = AskInstallKey(this, keys_, host_);
    btnRecoveryMode->setEnabled(true);
  }
  presenter_.SetRecoveryMode(on);
  ShowRecoveryMode(on);
}

void SheetAccountManagement::ClearDatabaseClick() {
  // The button stays disabled while the question is open and gets its earlier state back
  // afterwards. RefreshAccountSummary then recomputes it from the rights.
  const bool wasEnabled = btnClearDatabase->isEnabled();
  btnClearDatabase->setEnabled(false);
  const bool ok = host_.AskOkCancel(Tr(613, u"Database Delete"),
                                    Tr(614, u"Delete Subscriber Database?") + QLatin1Char(' ') +
                                        Tr(354, u"Are You Sure?"));
  // The rights may have changed while the question was open.
  if (ok && presenter_.CanClearDatabase()) {
    // The deletion runs synchronously on the UI thread, so the wait cursor covers the whole call.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    data_.DeleteAllSubscribers();
    QApplication::restoreOverrideCursor();
  }
  btnClearDatabase->setEnabled(wasEnabled);
  RefreshAccountSummary();
  StartGetSubscribers();
}

void SheetAccountManagement::ExportSubscribers() {
  // In enterprise mode 2 the export gets zeros for city and CS. Otherwise it gets the engine's
  // primary city and CS.
  const bool ten = engine_.EnterpriseMode() == 2;
  const bool ok = data_.ExportSubscribers(ten ? 0 : engine_.PrimaryCity(), ten ? 0 : engine_.PrimaryCS());
  host_.ShowMessage(Tr(697, u"File Save"), ok ? Tr(696, u"Export Subscriber File Saved.")
                                              : Tr(698, u"Error Saving Export Subscriber File."));
}

std::vector<CommandSubscriber> SheetAccountManagement::SelectedSubscribers() const {
  std::vector<CommandSubscriber> list;
  for (const QModelIndex& i : TopSubscriberGrid->selectionModel()->selectedRows()) {
    // A selected row past the model's current rows is skipped rather than indexed.
    if (i.row() >= static_cast<int>(model_->Rows().size())) continue;
    const Subscriber& s = model_->Rows()[static_cast<std::size_t>(i.row())];
    list.push_back({s.subscriberId, s.accountStatusCode, s.macText, s.cityText, s.csText, s.accountText});
  }
  return list;
}

void SheetAccountManagement::SendSubscriberCommand(int command) {
  std::vector<CommandSubscriber> list = SelectedSubscribers();
  if (list.empty()) {
    host_.ShowMessage(QString(), Tr(603, u"No subscribers selected for command."));
    return;
  }
  TfrmSubDetailMulti dialog(host_, commands_, urls_, std::move(list), command,
                            presenter_.TenDigitAccounts(), host_.SupervisorRole(), this);
  // The dialog is modal, and only an accepted dialog beeps.
  if (dialog.exec() == QDialog::Accepted) QApplication::beep();
}

bool SheetAccountManagement::eventFilter(QObject* watched, QEvent* event) {
  if (watched != TopSubscriberGrid || event->type() != QEvent::KeyPress)
    return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  QPushButton* button = nullptr;
  switch (key->key()) {
    case Qt::Key_PageUp: button = btnPrev; break;
    case Qt::Key_PageDown: button = btnNext; break;
    case Qt::Key_End: button = btnLast; break;
    case Qt::Key_Home: button = btnFirst; break;
    default: break;
  }
  // Home, End, PageUp and PageDown act like the paging buttons. They are consumed even when that
  // button is disabled, so the grid never moves its own cursor for them.
  if (button) {
    if (button->isEnabled()) button->click();
    return true;
  }
  const int row = TopSubscriberGrid->currentIndex().row();
  const int last = model_->rowCount() - 1;
  // For example, on page 2 of 3 with the cursor on the last row, Down reads page 3 and puts the
  // cursor on its first row when it arrives. Setting pendingRow_ after the read starts is in time,
  // because the result comes back later through the event loop.
  if (key->key() == Qt::Key_Down && row == last &&
      presenter_.CurrentPage() < presenter_.PageCount()) {
    presenter_.Next();
    StartGetSubscribers();
    pendingRow_ = 0;
    return true;
  }
  // Up on the first row of page 2 or later reads the previous page and puts the cursor on its last
  // row.
  if (key->key() == Qt::Key_Up && row == 0 && presenter_.CurrentPage() >= 2) {
    presenter_.Prev();
    StartGetSubscribers();
    pendingRow_ = -1;
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
