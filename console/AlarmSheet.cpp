/*
 * Builds the alarm page and keeps its New Alarm box in step with the engine's queue. Build makes
 * every widget and must run before any other method, since each one uses the pointers it sets.
 * ShowNewAlarm copies out the first waiting record only in manual mode. When automation cannot
 * take that alarm, it raises the shared localAlert flag, which SoundLocalAlert reads to beep and
 * colour the silence button, and which ClearLocalAlert lowers. The auto-override box switches the
 * engine's automation mode and, for an administrator, may clear the queue.
 */
#include "console/AlarmSheet.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "console/AlarmHistory.h"
#include "console/AlarmRows.h"
#include "console/Beeper.h"
#include "console/Colors.h"
#include "console/ConsoleEngine.h"
#include "console/OperatorLogin.h"
#include "console/StatusPanel.h"
#include "console/Texts.h"
#include "data/User.h"

namespace {

// A read-only edit whose text cannot be selected or typed into.
QLineEdit* AlarmEdit(QWidget* parent) {
  // With no focus and no context menu, the keyboard and copy actions cannot reach the text.
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(true);
  edit->setFocusPolicy(Qt::NoFocus);
  edit->setContextMenuPolicy(Qt::NoContextMenu);
  edit->setToolTip(QStringLiteral("445"));
  return edit;
}

void SetTextColour(QWidget* widget, std::uint32_t colour) {
  // This sets the whole style sheet, so the background is reset to the alarm colour along with the
  // text colour.
  widget->setStyleSheet(QStringLiteral("color: %1; background: %2;")
                            .arg(toQColor(colour).name(), toQColor(kAlarmColor).name()));
}

}  // namespace

QWidget* AlarmSheet::Build(AlarmHistory& history) {
  // The page is made without a parent; the caller owns it once it places it.
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* alarms = new QGroupBox(page);
  alarms->setObjectName(QStringLiteral("GroupBoxAlarms"));
  auto* alarmsLayout = new QVBoxLayout(alarms);
  alarmsLayout->addWidget(new QLabel(Text(208, u"Alarm History"), alarms));
  QFont fixed(QStringLiteral("Courier New"));
  // The monospace hint lets Qt pick another fixed-pitch font where Courier New is missing.
  fixed.setStyleHint(QFont::Monospace);
  alarmsLayout->addWidget(history.BuildGrid(alarms, fixed));

  auto* box = new QGroupBox(alarms);
  box->setObjectName(QStringLiteral("GroupBoxNewAlarm"));
  auto* boxLayout = new QGridLayout(box);
  lblNewAlarm_ = new QLabel(Text(209, u"New Alarm"), box);
  lblNewAlarm_->setObjectName(QStringLiteral("lblNewAlarm"));
  boxLayout->addWidget(lblNewAlarm_, 0, 0, 1, 2);
  txtAlarms_ = AlarmEdit(box);
  txtAlarms_->setObjectName(QStringLiteral("txtAlarms"));
  txtNewAlarmDesc_ = AlarmEdit(box);
  txtNewAlarmDesc_->setObjectName(QStringLiteral("txtNewAlarmDesc"));
  txtAlarms_->setFont(fixed);
  txtNewAlarmDesc_->setFont(fixed);
  SetTextColour(txtAlarms_, 0x00FF00);
  SetTextColour(txtNewAlarmDesc_, 0xFFFF);
  boxLayout->addWidget(txtAlarms_, 1, 0);
  boxLayout->addWidget(txtNewAlarmDesc_, 1, 1);
  btnDisplayNext_ = new QPushButton(Text(205, u"Display Next"), box);
  btnDisplayNext_->setObjectName(QStringLiteral("btnDisplayNext"));
  btnDisplayNext_->setToolTip(QStringLiteral("434"));
  btnTest_ = new QPushButton(Text(207, u"Test"), box);
  btnTest_->setObjectName(QStringLiteral("btnTest"));
  // Both buttons start hidden; ShowTestButton shows the test button, while SoundLocalAlert only
  // recolours the silence button.
  btnTest_->hide();
  chkAutoOverride_ = new QCheckBox(QStringLiteral("Auto ON"), box);
  chkAutoOverride_->setObjectName(QStringLiteral("chkAutoOverride"));
  chkAutoOverride_->setToolTip(QStringLiteral("591"));
  btnLocalSilence_ = new QPushButton(Text(206, u"Silence Alert"), box);
  btnLocalSilence_->setObjectName(QStringLiteral("btnLocalSilence"));
  btnLocalSilence_->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDisplayNext_);
  buttons->addWidget(btnTest_);
  buttons->addWidget(chkAutoOverride_);
  buttons->addWidget(btnLocalSilence_);
  buttons->addStretch();
  boxLayout->addLayout(buttons, 2, 0, 1, 2);
  boxLayout->setColumnStretch(0, 3);
  boxLayout->setColumnStretch(1, 2);
  alarmsLayout->addWidget(box);
  layout->addWidget(alarms);
  layout->addStretch();

  // With window_ as the context, Qt disconnects these lambdas when the window is destroyed.
  QObject::connect(btnDisplayNext_, &QPushButton::clicked, &window_, [this] { DisplayNextAlarm(); });
  QObject::connect(btnLocalSilence_, &QPushButton::clicked, &window_, [this] { ClearLocalAlert(); });
  // clicked(bool) comes from the mouse and the keyboard alike.
  QObject::connect(chkAutoOverride_, &QCheckBox::clicked, &window_,
                   [this](bool checked) { ClickedAutoOverride(checked); });
  page_ = page;
  return page;
}

void AlarmSheet::ShowNewAlarm() {
  // A disabled page is left untouched, with whatever it showed.
  if (!page_->isEnabled()) return;
  ConsoleEngine& engine = engine_;
  // Both edits are cleared first, so when the lock is busy below they stay empty until the next
  // call.
  txtAlarms_->clear();
  txtNewAlarmDesc_->clear();
  AlarmQueue* queue = engine.InManualMode() ? engine.Queue() : nullptr;
  if (queue == nullptr) {
    // Outside manual mode no alarm waits for the operator, whatever waited
    // before (the automation took it over).
    btnDisplayNext_->setStyleSheet(QStringLiteral("color: black;"));
    return;
  }
  std::string display, description;
  bool busy = false;
  // Copied under the lock; the widgets change after it is released.
  const bool found = CopyWaitingAlarm(*queue, display, description, busy);
  if (busy) return;
  if (!found) {
    txtAlarms_->setText(Text(407, u"No New Alarms"));
    SetTextColour(txtAlarms_, 0x00FF00);
    btnDisplayNext_->setStyleSheet(QStringLiteral("color: black;"));
    return;
  }
  txtAlarms_->setText(QString::fromStdString(display));
  txtNewAlarmDesc_->setText(QString::fromStdString(description));
  SetTextColour(txtAlarms_, 0xFFFF);
  SetTextColour(txtNewAlarmDesc_, 0xFFFF);
  // When automation is off or not ready for a waiting alarm, Display Next turns red and the local
  // alert is raised.
  if (engine.AutomationOn() == 0 || !engine.AutomationReady()) {
    btnDisplayNext_->setStyleSheet(QStringLiteral("color: red;"));
    alerts_.localAlert = true;
  } else {
    btnDisplayNext_->setStyleSheet(QStringLiteral("color: black;"));
  }
}

void AlarmSheet::DisplayNextAlarm() {
  // The record is marked under a waiting lock whenever the engine has a queue, in manual mode or
  // not, and then the box is refreshed.
  if (AlarmQueue* queue = engine_.Queue(); queue != nullptr) DisplayWaitingAlarm(*queue);
  ClearLocalAlert();
  ShowNewAlarm();
}

void AlarmSheet::UpdateAutoOverride() {
  ConsoleEngine& engine = engine_;
  if (!engine.HasStation()) return;
  // The box is checked when either the automation flag or the mode is nonzero, and it is enabled
  // only when FailToManual returns true.
  if (engine.AutomationOn() == 0 && engine.AutomationMode() == 0) {
    chkAutoOverride_->setChecked(false);
    chkAutoOverride_->setEnabled(false);
  } else {
    chkAutoOverride_->setChecked(true);
    chkAutoOverride_->setEnabled(engine.FailToManual());
  }
}

void AlarmSheet::ClickedAutoOverride(bool checked) {
  ConsoleEngine& engine = engine_;
  if (!engine.HasStation()) return;
  if (checked) {
    engine.RestoreAutomationMode();
    return;
  }
  // The mode goes to zero before the question. For a non-administrator or a No answer, automation
  // is still switched off, only without clearing the queue.
  engine.SetAutomationMode(0);
  // Clearing the queue marks every waiting alarm delivered: only a
  // logged-in administrator is asked, and the clear is audited.
  if (!login_.IsAdmin()) return;
  const auto answer = QMessageBox::question(&window_, QString(), QStringLiteral("Clear Alarm Queue?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  engine.ClearAlarmQueue();
  login_.CurrentUser()->LogUserAction(kActionClearAlarmQueue, nullptr);
  ClearLocalAlert();
}

void AlarmSheet::ClearLocalAlert() {
  alerts_.localAlert = false;
  btnLocalSilence_->setStyleSheet(QStringLiteral("color: black;"));
}

void AlarmSheet::SoundLocalAlert(Beeper& beeper) {
  // Beeps on every call while the flag stays raised.
  if (alerts_.localAlert) {
    beeper.Beep();
    btnLocalSilence_->setStyleSheet(QStringLiteral("color: red;"));
  } else {
    btnLocalSilence_->setStyleSheet(QStringLiteral("color: black;"));
  }
}

void AlarmSheet::ShowTestButton(bool shown) {
  btnTest_->setVisible(shown);
  btnTest_->setEnabled(shown);
}

void AlarmSheet::ResetNewAlarm() {
  // The colours are left as they were.
  txtAlarms_->setText(Text(407, u"No New Alarms"));
  txtNewAlarmDesc_->clear();
}

void AlarmSheet::ShowControls(bool shown) {
  for (QWidget* control : {static_cast<QWidget*>(btnDisplayNext_), static_cast<QWidget*>(txtAlarms_),
                           static_cast<QWidget*>(txtNewAlarmDesc_), static_cast<QWidget*>(lblNewAlarm_),
                           static_cast<QWidget*>(chkAutoOverride_)}) {
    control->setVisible(shown);
  }
  // The silence button is hidden either way, and the test button is not touched.
  btnLocalSilence_->hide();
}
