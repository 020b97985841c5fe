/*
 * The trace window builds its widgets and switches tracing off at construction. StartTrace reads
 * the chosen mode and MAC, switches the engine's trace on, and registers a Sink with the engine.
 * Engine threads call the Sink, which queues each line to OnTraceText on the window's thread.
 * StopTrace, closeEvent and the destructor undo this. registered_ records whether the sink is
 * registered, so removal is asked for only when it is.
 */
#include "console/Sheets/TraceWindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "console/Sheets/SheetTexts.h"
#include "foundation/ConfigKeys.h"
#include "foundation/HexText.h"
#include "foundation/Trace.h"

namespace {

// Past 4000 lines the memo drops its first 500. For example, the 4001st line leaves 3501. Each
// line is cut to 128 characters.
constexpr int kMaxLines = 4000;
constexpr int kDroppedLines = 500;
constexpr int kLineChars = 128;

// Upper-cases the text before the hex check, so a lower-case "ab" is accepted and shown as "AB".
class UpperHexValidator final : public QRegularExpressionValidator {
 public:
  explicit UpperHexValidator(QObject* parent)
      : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-F]*")), parent) {}
  State validate(QString& input, int& pos) const override {
    input = input.toUpper();
    return QRegularExpressionValidator::validate(input, pos);
  }
};

}  // namespace

// Hands each trace line to the window's thread. Called on engine threads
// with the trace's sink lock held; the window removes it before it goes.
class TfrmTrace::Sink final : public TraceSink {
 public:
  explicit Sink(TfrmTrace* window) : window_(window) {}
  void TraceText(const std::string& line) override {
    // The line is copied into a QString before queueing, so nothing refers to the engine's buffer
    // once this returns.
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    TfrmTrace* window = window_;
    // The queued call runs OnTraceText on the window's thread, never on the engine thread holding
    // the sink lock.
    QMetaObject::invokeMethod(window, [window, text] { window->OnTraceText(0, text); },
                              Qt::QueuedConnection);
  }

 private:
  TfrmTrace* const window_;
};

TfrmTrace::TfrmTrace(SheetHost& host, TraceEngine& engine, QWidget* parent)
    : QWidget(parent), host_(host), engine_(engine), sink_(std::make_unique<Sink>(this)) {
  setWindowTitle(Tr(227, u"Trace"));
  auto* layout = new QVBoxLayout(this);
  txtTrace = new QPlainTextEdit(this);
  txtTrace->setReadOnly(true);
  txtTrace->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  txtTrace->setToolTip(Tr(516, u""));
  layout->addWidget(txtTrace, 1);
  GroupBoxTrace = new QGroupBox(Tr(649, u"Trace Modes"), this);
  auto* modes = new QHBoxLayout(GroupBoxTrace);
  // Button id i is the TraceOpt index that StartTrace reads as the mode: 0 Auto IP, 1 All MACs, 2
  // by MAC.
  const int ids[3] = {581, 641, 582};
  const char16_t* texts[3] = {u"Trace Auto IP", u"Trace All MACs", u"Trace by MAC"};
  auto* group = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    TraceOpt[i] = new QRadioButton(Tr(ids[i], texts[i]), GroupBoxTrace);
    group->addButton(TraceOpt[i], i);
    modes->addWidget(TraceOpt[i]);
  }
  modes->addWidget(new QLabel(Tr(278, u"MAC Address"), GroupBoxTrace));
  txtMACTrace = new QLineEdit(GroupBoxTrace);
  // Twelve hex digits make the six bytes of a MAC.
  txtMACTrace->setMaxLength(12);
  txtMACTrace->setValidator(new UpperHexValidator(txtMACTrace));
  modes->addWidget(txtMACTrace);
  layout->addWidget(GroupBoxTrace);
  lblInputError = new QLabel(this);
  lblInputError->hide();
  layout->addWidget(lblInputError);
  auto* buttons = new QHBoxLayout;
  btnStartTrace = new QPushButton(Tr(355, u"Start"), this);
  btnStopTrace = new QPushButton(Tr(356, u"Stop"), this);
  btnSave = new QPushButton(Tr(231, u"Save"), this);
  for (QPushButton* b : {btnStartTrace, btnStopTrace, btnSave}) buttons->addWidget(b);
  layout->addLayout(buttons);

  connect(txtMACTrace, &QLineEdit::textEdited, lblInputError, &QLabel::hide);
  connect(btnStartTrace, &QPushButton::clicked, this, &TfrmTrace::StartTrace);
  connect(btnStopTrace, &QPushButton::clicked, this, &TfrmTrace::StopTrace);
  // An empty path means the dialog was cancelled, and no message is shown.
  connect(btnSave, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, Tr(231, u"Save"), QStringLiteral("PCZarnTrace.log"));
    if (!path.isEmpty() && !SaveTo(path))
      host_.ShowMessage(QString(), QStringLiteral("The trace could not be saved."));
  });

  // The window opens with message trace and MAC logging off, Stop and Save disabled, and "Trace by
  // MAC" selected.
  SetServiceTrace(false);
  engine_.SetMacLogging(false);
  btnStopTrace->setEnabled(false);
  btnSave->setEnabled(false);
  TraceOpt[2]->setChecked(true);
  const std::string last = engine_.LastTraceMAC();
  // The stored default is left out, so the field stays empty until a MAC has been saved.
  if (last != kDefaultLastTraceMac) txtMACTrace->setText(QString::fromStdString(last));
}

TfrmTrace::~TfrmTrace() {
  // The sink is removed before sink_ is destroyed. By the engine's contract, no line arrives once
  // the off call returns.
  if (registered_) engine_.SetSink(false, nullptr);
}

void TfrmTrace::SetServiceTrace(bool on) {
  // In monitor mode the 13-character command asks the service to trace to its own file. The local
  // engine is not touched, and the memo only gets a notice.
  if (host_.MonitorMode()) {
    const char* text = on ? "CMD=TRACE(1);" : "CMD=TRACE(0);";
    host_.SendStatusCommand(text, 13);
    txtTrace->setPlainText(QStringLiteral("Trace for service written to file"));
    return;
  }
  // With LOG_PCS_TRACE_ set, the window neither starts nor stops the message trace.
  if (engine_.LogPcsTrace()) return;
  engine_.SetMessageTrace(on);
}

void TfrmTrace::StartTrace() {
  int mode = -1;
  // The group is exclusive, so at most one button is checked. With none checked, mode stays -1.
  for (int i = 0; i < 3; ++i)
    if (TraceOpt[i]->isChecked()) mode = i;
  if (mode < 0) {
    lblInputError->setText(QStringLiteral("Please specify a Trace Mode."));
    lblInputError->show();
    return;
  }
  const std::string mac = txtMACTrace->text().toStdString();
  // A 12-character MAC is saved and applied in any mode when it converts. A MAC of any other
  // length blocks only mode 2, so modes 0 and 1 start with it ignored.
  if (mac.size() == 12) {
    std::uint8_t bytes[6];
    if (MACTextToBytes(mac, bytes)) {
      engine_.SaveLastTraceMAC(mac);
      engine_.SetTracedMAC(bytes);
    }
  } else if (mode == 2) {
    lblInputError->setText(QStringLiteral("Please specify a valid MAC."));
    lblInputError->show();
    return;
  }
  // The question is asked only when old lines exist. Cancel keeps them and new lines are appended
  // after them.
  if (!txtTrace->document()->isEmpty() &&
      host_.AskOkCancel(Tr(227, u"Trace"), Tr(562, u"Clear previous trace?"))) {
    txtTrace->clear();
  }
  // Auto IP (mode 0) leaves the message trace alone. All MACs also turns MAC logging on.
  if (mode != 0) {
    SetServiceTrace(true);
    if (mode == 1) engine_.SetMacLogging(true);
  }
  // The sink is registered only when a trace object exists. In Auto IP mode, the automation must
  // also run over TCP; otherwise no lines arrive, though the buttons still switch.
  if (engine_.HasTrace() && (mode != 0 || engine_.AutomationIP())) {
    engine_.SetSink(true, sink_.get());
    registered_ = true;
  }
  btnStartTrace->setEnabled(false);
  btnStopTrace->setEnabled(true);
  btnSave->setEnabled(false);
  lblInputError->hide();
  // The mode and MAC cannot change while a trace runs.
  GroupBoxTrace->setEnabled(false);
}

void TfrmTrace::StopTrace() {
  // This is also safe to call when no trace was started, as closeEvent does: registered_ keeps the
  // off call from repeating.
  SetServiceTrace(false);
  engine_.SetMacLogging(false);
  if (registered_) {
    engine_.SetSink(false, nullptr);
    registered_ = false;
  }
  btnStartTrace->setEnabled(true);
  btnStopTrace->setEnabled(false);
  // Save is offered only when there is something to save.
  btnSave->setEnabled(!txtTrace->document()->isEmpty());
  GroupBoxTrace->setEnabled(true);
}

void TfrmTrace::OnTraceText(int errorNumber, const QString& text) {
  // At most 129 characters are kept first. An error line quotes 100 of them; any other line keeps
  // 128. For example, a 200-character line shows its first 128.
  const QString received = text.left(kLineChars + 1);
  const QString line = errorNumber != 0
                           ? QStringLiteral("Unknown parameter %1 - error: %2").arg(received.left(100)).arg(errorNumber)
                           : received.left(kLineChars);
  txtTrace->appendPlainText(line);
  QTextDocument* doc = txtTrace->document();
  if (doc->blockCount() > kMaxLines) {
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::Start);
    // The selection is anchored at the start and extended 500 blocks, which removes the oldest 500
    // lines in one edit.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, kDroppedLines);
    cursor.removeSelectedText();
    // After the removal the view returns to the newest line.
    txtTrace->moveCursor(QTextCursor::End);
    txtTrace->ensureCursorVisible();
  }
}

bool TfrmTrace::SaveTo(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  // A final newline is added; Text mode writes line ends in the platform's form.
  const QByteArray data = txtTrace->toPlainText().toUtf8() + '\n';
  // True only when every byte was written.
  return file.write(data) == data.size();
}

void TfrmTrace::closeEvent(QCloseEvent* event) {
  StopTrace();
  // The memo is cleared so a reopened window starts empty.
  txtTrace->clear();
  QWidget::closeEvent(event);
}
