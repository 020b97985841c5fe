/*
 * Builds the dialog that applies one subscriber command to a list of selected subscribers and
 * turns its options into a CommandOptions for ApplySubscriberCommand. The constructor creates
 * every option control but places only those of the chosen command in a group box. FillOptions
 * then loads the subscriber list, the stored software-update URLs and the choice lists. OK runs
 * ApplyCommand, which checks the command's inputs, calls the runner and reports through the host;
 * its 0, 1 or 2 keeps the dialog open, accepts it or rejects it. The URL combo box mirrors the
 * CodeURLStore list: adding or deleting an item writes the whole list back at once.
 */
#include "console/Sheets/SubDetailMulti.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "CentralStation/Listeners/SessionRequests.h"
#include "console/Sheets/AccountCodec.h"
#include "console/Sheets/Ipv4PartsEdit.h"
#include "console/Sheets/SheetTexts.h"
#include "console/Sheets/UrlTester.h"

namespace {

// A line edit capped at `length` characters whose validator accepts only text that fully matches
// `pattern`; the validator is parented to the edit, so it is deleted with it.
QLineEdit* DigitEdit(QWidget* parent, int length, const QString& pattern) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(length);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
  return edit;
}

// Keeps the last two characters, or the whole text when it has two or fewer; a city text "0012"
// gives "12".
QString LastTwo(const std::string& text) {
  return QString::fromStdString(text.size() > 2 ? text.substr(text.size() - 2) : text);
}

}  // namespace

// The message joins the caption, a queued or failure sentence and the processed count, so it
// always ends with the number of subscribers done.
QString CommandResultText(int command, const QString& caption, const CommandResult& result) {
  const QString count = QString::number(result.processed) + QStringLiteral(" subscriber(s) processed.");
  // An incomplete run reports how many subscribers were done before the first failure, so the user
  // can tell how far down the list the command got.
  if (!result.complete) {
    QString text = caption + QLatin1Char(' ') +
                   Tr(411, u"Can't service the request. Please try later!") + QLatin1Char(' ') +
                   count;
    // partialEnable means the failing subscriber's status was already changed, so the message
    // warns that it is enabled although nothing was queued for it.
    if (result.partialEnable)
      text += QStringLiteral(" The next subscriber is enabled, but its request was not queued.");
    return text;
  }
  QString text = caption + QLatin1Char(' ') + Tr(409, u"command queued up for") + QLatin1Char(' ');
  // The wait notice is added only for these four commands; Delete, Substitute and Enable results
  // go without it.
  if (command == kCmdNetworkServices || command == kCmdSoftwareUpdate ||
      command == kCmdTestAlarm || command == kCmdConfiguration) {
    text += Tr(410, u"It may take up to 90 seconds!") + QLatin1Char(' ');
  }
  return text + count;
}

TfrmSubDetailMulti::TfrmSubDetailMulti(SheetHost& host, SubscriberCommandPorts& ports,
                                       CodeURLStore& urls,
                                       std::vector<CommandSubscriber> subscribers, int command,
                                       bool tenDigitAccounts, bool supervisorRole,
                                       QWidget* parent)
    : QDialog(parent),
      host_(host),
      ports_(ports),
      urls_(urls),
      subscribers_(std::move(subscribers)),
      command_(command),
      tenDigit_(tenDigitAccounts),
      supervisor_(supervisorRole) {
  auto* layout = new QVBoxLayout(this);
  auto* lblSubList = new QLabel(QStringLiteral("Apply command to the following subscriber(s):"), this);

  // All option controls are created whatever the command, so ApplyCommand can read chkTelnet,
  // cmbTestAlarm and the rest without null checks.
  chkTelnet = new QCheckBox(QStringLiteral("Enable Telnet"), this);
  chkFTP = new QCheckBox(QStringLiteral("Enable FTP"), this);
  cmbGetCodeURL = new QComboBox(this);
  // Editable with NoInsert, so Return does not add the typed text by itself; the event filter and
  // AddTypedURL decide what enters the list.
  cmbGetCodeURL->setEditable(true);
  cmbGetCodeURL->setInsertPolicy(QComboBox::NoInsert);
  cmbGetCodeURL->lineEdit()->setMaxLength(static_cast<int>(kGetCodeTextMax));
  // The filter is installed on both the combo box and its line edit, so key presses reach
  // eventFilter whichever of them holds focus.
  cmbGetCodeURL->installEventFilter(this);
  cmbGetCodeURL->lineEdit()->installEventFilter(this);
  btnTestGetCodeURL = new QPushButton(QStringLiteral("Test"), this);
  cmbTestAlarm = new QComboBox(this);
  txtIP = new Ipv4PartsEdit(this);
  txtSecIP = new Ipv4PartsEdit(this);
  txtPort1 = DigitEdit(this, 5, QStringLiteral("[0-9]*"));
  txtPort2 = DigitEdit(this, 5, QStringLiteral("[0-9]*"));
  txtSubID = DigitEdit(this, 4, QStringLiteral("[0-9]*"));
  // A fixed, non-editable six-zero prefix, shown in front of the four-digit account only in
  // ten-digit mode for an unmarked city (see FillOptions).
  txtPadForTenDigit = new QLineEdit(QStringLiteral("000000"), this);
  txtPadForTenDigit->setEnabled(false);
  txtPadForTenDigit->hide();
  lblSubIdWarning = new QLabel(QStringLiteral("Cannot change account for multiple subscribers"), this);
  lblSubIdWarning->hide();
  cmbAccountSupervision = new QComboBox(this);
  cmbAccountSupervision->setToolTip(Tr(607, u"Supervision"));
  txtSubList = new QPlainTextEdit(this);
  txtSubList->setReadOnly(true);
  txtSubList->setFixedWidth(100);

  // Only the four commands with options get a group_; for any other command group_ stays null and
  // GroupCaption falls back to the subscriber-list title.
  switch (command_) {
    case kCmdNetworkServices: {
      group_ = new QGroupBox(Tr(526, u"FTP/Telnet"), this);
      auto* g = new QVBoxLayout(group_);
      g->addWidget(chkTelnet);
      g->addWidget(chkFTP);
      break;
    }
    case kCmdSoftwareUpdate: {
      group_ = new QGroupBox(Tr(521, u"Software Update"), this);
      auto* g = new QHBoxLayout(group_);
      g->addWidget(cmbGetCodeURL, 1);
      g->addWidget(btnTestGetCodeURL);
      break;
    }
    case kCmdTestAlarm: {
      group_ = new QGroupBox(Tr(230, u"Test Alarm"), this);
      auto* g = new QVBoxLayout(group_);
      g->addWidget(cmbTestAlarm);
      break;
    }
    case kCmdConfiguration: {
      group_ = new QGroupBox(Tr(602, u"Configuration"), this);
      auto* g = new QFormLayout(group_);
      g->addRow(QStringLiteral("IP 1"), txtIP);
      g->addRow(QStringLiteral("Port 1"), txtPort1);
      g->addRow(QStringLiteral("IP 2"), txtSecIP);
      g->addRow(QStringLiteral("Port 2"), txtPort2);
      auto* account = new QHBoxLayout;
      account->addWidget(txtPadForTenDigit);
      account->addWidget(txtSubID);
      g->addRow(QStringLiteral("Account"), account);
      g->addRow(lblSubIdWarning);
      g->addRow(QStringLiteral("Supervision"), cmbAccountSupervision);
      break;
    }
    default:
      break;
  }
  // Titles and list labels for the commands without options; a command not in this table leaves
  // groupSubList_ untitled and the label at its general text.
  static const struct {
    int command, id;
    const char16_t* caption;
    const char* label;
  } kListTexts[] = {{kCmdDelete, 350, u"Delete", "Delete the following subscriber(s):"},
                    {kCmdSubstitute, 351, u"Substitute", "Allow substitution for the following subscriber(s):"},
                    {kCmdEnable, 344, u"Enable", "Enable the following subscriber(s):"}};
  groupSubList_ = new QGroupBox(this);
  for (const auto& t : kListTexts) {
    if (t.command != command_) continue;
    lblSubList->setText(QString::fromLatin1(t.label));
    groupSubList_->setTitle(Tr(t.id, t.caption));
  }
  auto* list = new QVBoxLayout(groupSubList_);
  list->addWidget(lblSubList);
  list->addWidget(txtSubList);
  if (group_) layout->addWidget(group_);
  layout->addWidget(groupSubList_);
  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);

  // The wait cursor covers the whole run, which may call the ports once per subscriber, and it is
  // restored before done(). A result of 0 keeps the dialog open after the message it already
  // showed, 1 accepts and 2 rejects.
  connect(cmdOK, &QPushButton::clicked, this, [this] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int result = ApplyCommand();
    QApplication::restoreOverrideCursor();
    if (result != 0) done(result == 1 ? QDialog::Accepted : QDialog::Rejected);
  });
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnTestGetCodeURL, &QPushButton::clicked, this, &TfrmSubDetailMulti::TestURL);
  // Runs last because it fills controls created above.
  FillOptions();
}

void TfrmSubDetailMulti::FillOptions() {
  QStringList lines;
  // Each subscriber becomes one line: the ten-digit form from AccountCodec, or city-CS-account
  // from the last two characters of each; city "0012", CS "00AB" and account "1234" give
  // "12-AB-1234".
  for (const CommandSubscriber& s : subscribers_) {
    lines << (tenDigit_ ? QString::fromStdString(
                              AccountCodec::TenDigitText(s.city, s.cs, s.account))
                        : LastTwo(s.city) + QLatin1Char('-') + LastTwo(s.cs) + QLatin1Char('-') +
                              QString::fromStdString(s.account));
  }
  txtSubList->setPlainText(lines.join(QLatin1Char('\n')));
  cmbTestAlarm->addItems({Tr(517, u"Primary"), Tr(518, u"Secondary"), Tr(519, u"Both")});
  cmbTestAlarm->setCurrentIndex(0);
  // The stored list is split on ";" and its first URL is preselected; with none stored the index
  // is -1, so the edit text starts empty.
  for (const std::string& url : SplitCodeURLs(urls_.GetCodeURL()))
    cmbGetCodeURL->addItem(QString::fromStdString(url));
  cmbGetCodeURL->setCurrentIndex(cmbGetCodeURL->count() > 0 ? 0 : -1);
  // An account cannot be set for two or more subscribers at once. The field is disabled,
  // ApplyCommand then sends an empty account, and the configuration text leaves the account
  // unchanged.
  if (subscribers_.size() >= 2) {
    txtSubID->setEnabled(false);
    lblSubIdWarning->show();
  } else if (tenDigit_) {
    bool ok = false;
    const std::uint16_t city =
        subscribers_.empty() ? 0 : AccountCodec::HexValue(subscribers_[0].city, ok);
    if (AccountCodec::IsMarked(city)) {
      txtSubID->setMaxLength(10);
      txtSubID->setValidator(new QRegularExpressionValidator(
          QRegularExpression(QStringLiteral("[0-9B-F]*")), txtSubID));
    } else {
      txtPadForTenDigit->show();
    }
  }
  const QString hours = Tr(304, u"Hours"), hour = Tr(305, u"Hour"), minutes = Tr(307, u"Minutes"),
                seconds = Tr(314, u"Seconds");
  // The item order must match the runner's supervision table, because ApplyCommand passes the
  // current index and SupervisionOf maps 0 to no change and 1..9 to hours, minutes and seconds.
  cmbAccountSupervision->addItems(
      {Tr(604, u"No change"), QStringLiteral("24 ") + hours, QStringLiteral("1 ") + hour,
       QStringLiteral("US UL Line 6 ") + minutes, QStringLiteral("CN UL Line Lvl 3 "),
       QStringLiteral("US UL Line 90 ") + seconds, QStringLiteral("CN UL Line Lvl 4 (Vaskel-Ent only)"),
       QStringLiteral("CN UL Line Lvl 5 (Vaskel-Ent only)"), QStringLiteral("30 Day (Vaskor-Ent only)"),
       Tr(306, u"None")});
  cmbAccountSupervision->setCurrentIndex(0);
}

QString TfrmSubDetailMulti::GroupCaption() const {
  // The command's option group title when it has one, else the subscriber-list title; it prefixes
  // every message ApplyCommand shows.
  return group_ ? group_->title() : groupSubList_->title();
}

// Rewrites the whole stored list from the combo items in their order; JoinCodeURLs drops the items
// that no longer fit its length limit.
void TfrmSubDetailMulti::SaveCodeURLs() {
  std::vector<std::string> list;
  for (int i = 0; i < cmbGetCodeURL->count(); ++i) list.push_back(cmbGetCodeURL->itemText(i).toStdString());
  urls_.SetGetCodeURL(JoinCodeURLs(list));
}

// Selects the trimmed text's item, first appending it and saving the list when no item matches
// exactly; re-entering a known URL only selects it, so this adds no duplicates.
void TfrmSubDetailMulti::AddTypedURL() {
  const QString url = cmbGetCodeURL->currentText().trimmed();
  int index = cmbGetCodeURL->findText(url);
  if (index < 0) {
    cmbGetCodeURL->addItem(url);
    index = cmbGetCodeURL->count() - 1;
    cmbGetCodeURL->setCurrentIndex(index);
    SaveCodeURLs();
  }
  cmbGetCodeURL->setCurrentIndex(index);
}

// Every check failure goes through stop, which shows the caption and the message and returns 0, so
// the dialog stays open for a correction.
int TfrmSubDetailMulti::ApplyCommand() {
  const QString caption = GroupCaption();
  auto stop = [&](const QString& message) {
    host_.ShowMessage(QString(), caption + QLatin1Char(' ') + message);
    return 0;
  };
  // The options of other commands are read anyway; the runner uses only those of command_.
  CommandOptions options;
  options.telnet = chkTelnet->isChecked();
  options.ftp = chkFTP->isChecked();
  options.testAlarmItem = cmbTestAlarm->currentIndex();
  if (command_ == kCmdSoftwareUpdate) {
    options.url = cmbGetCodeURL->currentText().trimmed().toStdString();
    // The URL is checked before it is added to the stored list, so an unusable URL is never saved;
    // a valid one is added or selected before the run.
    const int check = CheckUpdateURL(options.url);
    if (check == 538) return stop(Tr(538, u"Can't service the request. No URL specified."));
    if (check != 0)
      return stop(QStringLiteral("Can't service the request. The URL must be an http or https "
                                 "address of at most %1 characters without \";\".")
                      .arg(kGetCodeTextMax));
    AddTypedURL();
  }
  if (command_ == kCmdConfiguration) {
    // The field counts as ten-digit only when FillOptions raised its maxLength for a marked city;
    // in the zero-prefix case it is still checked as four digits.
    const bool tenField = txtSubID->maxLength() == 10;
    // A disabled field (two or more subscribers) counts as empty, so CheckConfigAccount passes and
    // BuildConfigData writes "-" for the account.
    const std::string account = txtSubID->isEnabled() ? txtSubID->text().toStdString() : "";
    switch (CheckConfigAccount(account, tenField)) {
      case 711: return stop(Tr(711, u"Account Number cannot start with 000000 for 10 digit account."));
      case 710: return stop(Tr(710, u"Account Number must be 10 digits."));
      case 623: return stop(Tr(623, u"Account Number must be 4 digits."));
      default: break;
    }
    ConfigFields fields;
    for (int i = 0; i < 4; ++i) {
      fields.ip1[i] = txtIP->Part(i)->text().toStdString();
      fields.ip2[i] = txtSecIP->Part(i)->text().toStdString();
    }
    fields.port1 = txtPort1->text().toStdString();
    fields.port2 = txtPort2->text().toStdString();
    fields.account = account;
    fields.supervisionItem = cmbAccountSupervision->currentIndex();
    // BuildConfigData fails when an address or port is invalid or when nothing is to change, for
    // example all fields empty with supervision at "No change".
    if (!BuildConfigData(fields, options.configText))
      return stop(Tr(606, u"Can't service the request. Changes invalid."));
  }
  const CommandResult result =
      ApplySubscriberCommand(ports_, command_, subscribers_, options, supervisor_);
  // The caption "Commands" is used only for a complete run; an early stop uses the host's default
  // caption.
  host_.ShowMessage(result.complete ? QStringLiteral("Commands") : QString(),
                    CommandResultText(command_, caption, result));
  // 1 closes the dialog as accepted and 2 as rejected, even though some subscribers may have been
  // processed before the stop.
  return result.complete ? 1 : 2;
}

// The key handling applies only to key presses on the URL combo box or its line edit; everything
// else goes to QDialog unchanged.
bool TfrmSubDetailMulti::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress ||
      (watched != cmbGetCodeURL && watched != cmbGetCodeURL->lineEdit())) {
    return QDialog::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  // The text counts as typed when no item is selected or when the edit text differs from the
  // selected item's text.
  const bool typed = cmbGetCodeURL->currentIndex() < 0 ||
                     cmbGetCodeURL->currentText() != cmbGetCodeURL->itemText(cmbGetCodeURL->currentIndex());
  switch (key->key()) {
    // Returning true consumes the key, so Escape clears typed text or drops the selection
    // highlight instead of reaching the dialog.
    case Qt::Key_Escape:
      if (typed) cmbGetCodeURL->setEditText(QString());
      else cmbGetCodeURL->lineEdit()->deselect();
      return true;
    // Delete on an unchanged selected item removes it from the list and saves at once; on typed
    // text it only clears the text.
    case Qt::Key_Delete:
      if (typed) {
        cmbGetCodeURL->setEditText(QString());
      } else {
        cmbGetCodeURL->removeItem(cmbGetCodeURL->currentIndex());
        SaveCodeURLs();
      }
      return true;
    // Return adds typed, non-blank text when it passes CheckUpdateURL and beeps otherwise. It is
    // consumed in every case, so Return in the URL field never reaches the dialog's buttons.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (typed && !cmbGetCodeURL->currentText().trimmed().isEmpty()) {
        if (CheckUpdateURL(cmbGetCodeURL->currentText().toStdString()) == 0) AddTypedURL();
        else QApplication::beep();
      }
      return true;
    default:
      return QDialog::eventFilter(watched, event);
  }
}

// Tests the current trimmed URL asynchronously; the button stays disabled and the wait cursor
// stays set until UrlTester::finished.
void TfrmSubDetailMulti::TestURL() {
  const QString url = cmbGetCodeURL->currentText().trimmed();
  if (url.isEmpty()) {
    host_.ShowMessage(QString(), Tr(538, u"Can't service the request. No URL specified."));
    return;
  }
  // The tester and its connection are made once and reused, so a later test does not connect the
  // finished handler again and report twice.
  if (!tester_) {
    tester_ = new UrlTester(this);
    connect(tester_, &UrlTester::finished, this, [this](bool success) {
      QApplication::restoreOverrideCursor();
      btnTestGetCodeURL->setEnabled(true);
      if (success) host_.ShowMessage(QStringLiteral("Test Complete"), QStringLiteral("GetCode URL Test - success!"));
      else host_.ShowMessage(QString(), QStringLiteral("Error - GetCode URL Test failed!"));
      emit urlTestDone(success);
    });
  }
  btnTestGetCodeURL->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  tester_->Start(QUrl(url));
}
