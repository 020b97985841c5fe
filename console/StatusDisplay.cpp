/*
 * Builds the seven status buttons and the status bar's three panels, then updates them from
 * engine_. Engine values go through ComputeSystemButton, ComputeStatusPanel or
 * ComputeDatabaseButton, and the results are applied to the buttons. statusTexts_ keeps each
 * panel's text, cut to 30 characters, for StatusBarText.
 */
#include "console/StatusDisplay.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "console/Colors.h"
#include "console/ConsoleEngine.h"
#include "console/OperatorAccount.h"
#include "console/StatusBarPanel.h"
#include "console/StatusButton.h"
#include "console/Texts.h"
#include "foundation/LocalDateTime.h"

namespace {

struct ButtonName {
  const char* objectName;
  const char16_t* caption;
  const char* hint;
};

// Row i names, captions and gives the tooltip text of buttons_[i].
constexpr ButtonName kButtonNames[7] = {
    {"StatusShapeSystem", u"System OK", "757"},
    {"StatusShapeClock", u"Clock", "444"},
    {"StatusShapeDataConnection", u"Database Status", "443"},
    {"StatusShapeAutomation", u"Auto Status", "442"},
    {"StatusShapeMAS", u"MAS Status", "442"},
    {"StatusShapePrivate", u"Private Status", "440"},
    {"StatusShapeSVCStatus", u"Service Status", "436"},
};

// Status bar texts are cut to 30 characters.
QString Cut30(const QString& text) { return text.left(30); }

}  // namespace

QFrame* StatusDisplay::BuildPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("PanelStatus"));
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, toQColor(kPanelColor));
  panel->setPalette(palette);
  auto* row = new QHBoxLayout(panel);
  lblRecoveryMode_ = new QLabel(panel);
  lblRecoveryMode_->setObjectName(QStringLiteral("lblRecoveryMode"));
  row->addWidget(lblRecoveryMode_);
  row->addStretch();
  for (int i = 0; i < 7; ++i) {
    buttons_[i] = new StatusButton(panel);
    buttons_[i]->setObjectName(QString::fromLatin1(kButtonNames[i].objectName));
    buttons_[i]->SetText(QString::fromUtf16(kButtonNames[i].caption));
    buttons_[i]->setToolTip(QString::fromLatin1(kButtonNames[i].hint));
    row->addWidget(buttons_[i]);
  }
  // The service button starts hidden; an update whose visible field is set can show it.
  buttons_[kButtonService]->hide();
  return panel;
}

void StatusDisplay::BuildStatusBar(QMainWindow& window) {
  static const char* hints[3] = {"469", "470", "471"};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new StatusBarPanel(&window);
    statusPanels_[i]->setToolTip(QString::fromLatin1(hints[i]));
    // The user panel gets stretch 2 and the other two get 1, so it takes half the width.
    window.statusBar()->addPermanentWidget(statusPanels_[i], i == 2 ? 2 : 1);
  }
  window.statusBar()->setSizeGripEnabled(false);
}

// An out-of-range index gives nullptr.
StatusButton* StatusDisplay::Button(int index) const { return index >= 0 && index < 7 ? buttons_[index] : nullptr; }

QString StatusDisplay::StatusBarText(int panel) const {
  return panel >= 0 && panel < 3 ? statusTexts_[panel] : QString();
}

// Only the fields an update sets are applied; a missing status, text or visibility leaves the
// button as it is.
void StatusDisplay::ApplyButton(StatusButton* button, const ButtonUpdate& update) {
  if (update.status) button->SetStatus(*update.status);
  if (update.text) button->SetText(Text(update.text->id, update.text->text));
  if (update.visible) button->setVisible(*update.visible);
}

void StatusDisplay::ShowSystemAndClock(const platform::LocalTime& now) {
  const SystemView system = ComputeSystemButton(engine_.SystemStatus(), engine_.Monitor());
  buttons_[kButtonSystem]->SetStatus(system.status);
  buttons_[kButtonSystem]->SetText(Text(system.text.id, system.text.text));

  std::u16string clock;
  FormatLocalDateTime(now, clock);
  buttons_[kButtonClock]->SetText(FromUtf16(clock));
}

void StatusDisplay::UpdateStatusBarTexts(const OperatorAccount* user) {
  // In the supervisor role, texts 0 and 1 keep whatever they held before and are only cut and
  // shown again.
  if (!supervisor_) {
    if (!engine_.HasListener()) {
      statusTexts_[0] = Text(639, u" ** Receiver: N/A **  ");
      statusTexts_[1] = Text(405, u" ** Supervision: N/A **  ");
    } else {
      // Role 1 reads as primary; any other role reads as secondary.
      statusTexts_[0] = engine_.ThisRole() == 1 ? Text(401, u" ** Receiver: PRIMARY **  ")
                                                : Text(402, u" ** Receiver: SECONDARY **  ");
      statusTexts_[1] = engine_.Supervision() ? Text(378, u" ** Supervision: ON **  ")
                                              : Text(379, u" ** Supervision: OFF **  ");
    }
  }
  // Only the first two panels are filled here; the user panel comes from ShowStatusBarUser.
  for (int i = 0; i < 2; ++i) {
    statusTexts_[i] = Cut30(statusTexts_[i]);
    statusPanels_[i]->SetText(statusTexts_[i]);
  }
  ShowStatusBarUser(user);
}

void StatusDisplay::ShowStatusBarUser(const OperatorAccount* user) {
  // For example, a user named "Ann" shows "User: Ann", and longer names are cut to 30 characters
  // in all.
  statusTexts_[2] = Cut30(user != nullptr ? Text(352, u"User") + QStringLiteral(": ") + FromUtf16(user->Name())
                                          : Text(406, u"User: N/A"));
  statusPanels_[2]->SetText(statusTexts_[2]);
}

void StatusDisplay::ClearStatusBarTexts() {
  // Only the stored texts are cleared; the panels keep showing theirs until the next update.
  for (QString& text : statusTexts_) text.clear();
}

void StatusDisplay::ShowRecoveryMode(bool on) { lblRecoveryMode_->setText(on ? QStringLiteral("R") : QString()); }

StatusPanelView StatusDisplay::UpdateButtons() {
  PanelContext context;
  context.monitor = engine_.Monitor();
  context.serviceConnected = engine_.ServiceConnected();
  context.supervisor = supervisor_;
  const StatusInputs inputs = engine_.Inputs();
  // alerts_ is passed to the computation. Only the service, automation, MAS and private buttons
  // are set here; system, clock and database have their own methods.
  const StatusPanelView view = ComputeStatusPanel(inputs, context, alerts_);
  ApplyButton(buttons_[kButtonService], view.service);
  ApplyButton(buttons_[kButtonAutomation], view.automation);
  ApplyButton(buttons_[kButtonMAS], view.mas);
  ApplyButton(buttons_[kButtonPrivate], view.network);
  return view;
}

void StatusDisplay::ShowDatabaseStatus() {
  int mirror = 0;
  // DatabaseTest fills mirror through the reference.
  const bool connected = engine_.DatabaseTest(mirror);
  const DatabaseView view = ComputeDatabaseButton(connected, mirror, alerts_);
  buttons_[kButtonDatabase]->SetStatus(view.status);
  buttons_[kButtonDatabase]->SetText(Text(view.text.id, view.text.text));
  // A fresh connection is requested only when the computed view asks for one.
  if (view.freshConnection) engine_.FreshDatabaseConnection();
}
