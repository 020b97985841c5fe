/*
 * Provides the network trace window and its engine adapter over the network global. RunDiagnostics
 * fills in link and address state at once, then starts the redirector test. The test's progress
 * callback runs on a worker and posts each report back to the window's thread. OnDiagResult reads
 * a report as a trace line (code 0), the end of the test (-1) or the status of redirector 1 to 3.
 * The test is stopped when the window closes or is destroyed.
 */
#include "console/Sheets/NetTraceWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "CommonOVL/Proxy.h"
#include "console/Sheets/SheetTexts.h"
#include "foundation/Network.h"

bool EngineNetDiagnostics::HasNetwork() const { return gpNetwork.Get() != nullptr; }

bool EngineNetDiagnostics::IsConnected() {
  Network* network = gpNetwork.Get();
  return network && network->IsConnected();
}

std::string EngineNetDiagnostics::IPAddressList() const {
  Network* network = gpNetwork.Get();
  return network ? network->GetIPAddressList() : "";
}

void EngineNetDiagnostics::RunRedirectorTest(bool on, Progress progress) {
  Network* network = gpNetwork.Get();
  if (!network) return;
  RedirectorTest test;
  // When stopping, the test carries no progress callback and no redirector source.
  if (on) {
    test.progress = std::move(progress);
    test.nextRedirector = [](int number) { return GetNextRedirectorIP(number); };
  }
  network->RunRedirectorTest(on, std::move(test));
}

TfrmNetTrace::TfrmNetTrace(NetDiagnostics& diagnostics, QWidget* parent)
    : QWidget(parent), diagnostics_(diagnostics) {
  setWindowTitle(QStringLiteral("NetTrace"));
  auto* layout = new QVBoxLayout(this);
  txtTrace = new QPlainTextEdit(this);
  txtTrace->setReadOnly(true);
  QFont bold = txtTrace->font();
  bold.setBold(true);
  txtTrace->setFont(bold);
  layout->addWidget(txtTrace, 1);
  btnNetworkDiag = new QPushButton(Tr(383, u"Run Dianostics"), this);
  layout->addWidget(btnNetworkDiag);
  auto* group = new QGroupBox(Tr(250, u"Network Diagnostics"), this);
  auto* grid = new QGridLayout(group);
  txtNICStatus = new QLineEdit(group);
  txtIPAssigned = new QLineEdit(group);
  grid->addWidget(new QLabel(Tr(387, u"Physical Link"), group), 0, 0);
  grid->addWidget(txtNICStatus, 0, 1);
  grid->addWidget(new QLabel(Tr(388, u"IP Assigned"), group), 1, 0);
  grid->addWidget(txtIPAssigned, 1, 1);
  txtNICStatus->setEnabled(false);
  txtIPAssigned->setEnabled(false);
  for (int i = 0; i < 3; ++i) {
    lblRedir[i] = new QLabel(group);
    txtRedirTCPResult[i] = new QLineEdit(group);
    txtRedirLinkResult[i] = new QLineEdit(group);
    txtRedirTCPResult[i]->setEnabled(false);
    txtRedirLinkResult[i]->setEnabled(false);
    // The link result boxes are filled but never shown; only the TCP result is visible.
    txtRedirLinkResult[i]->hide();
    grid->addWidget(lblRedir[i], 2 + i, 0);
    grid->addWidget(txtRedirTCPResult[i], 2 + i, 1);
    grid->addWidget(txtRedirLinkResult[i], 2 + i, 2);
  }
  layout->addWidget(group);
  ResetRedirLabels();
  connect(btnNetworkDiag, &QPushButton::clicked, this, &TfrmNetTrace::RunDiagnostics);
}

// Stops the test before the window goes, so no further reports are queued for it.
TfrmNetTrace::~TfrmNetTrace() { diagnostics_.RunRedirectorTest(false, {}); }

void TfrmNetTrace::ResetRedirLabels() {
  static const int ids[3] = {384, 385, 386};
  static const char16_t* texts[3] = {u"Redir 1", u"Redir 2", u"Redir 3"};
  for (int i = 0; i < 3; ++i) {
    lblRedir[i]->setText(Tr(ids[i], texts[i]));
    lblRedir[i]->setStyleSheet(QStringLiteral("color:black"));
  }
}

void TfrmNetTrace::RunDiagnostics() {
  // Stays disabled until a -1 report, a missing network or a close re-enables it.
  btnNetworkDiag->setEnabled(false);
  for (int i = 0; i < 3; ++i) {
    txtRedirTCPResult[i]->setText(QStringLiteral("Not Tested"));
    txtRedirLinkResult[i]->setText(QStringLiteral("Not Tested"));
  }
  if (!diagnostics_.HasNetwork()) {
    // Nothing can be tested: the button must not stay disabled.
    btnNetworkDiag->setEnabled(true);
    return;
  }
  txtNICStatus->setText(diagnostics_.IsConnected() ? QStringLiteral("Yes") : QStringLiteral("No"));
  txtIPAssigned->setText(QString::fromStdString(diagnostics_.IPAddressList()));
  // Reports come from the test's worker in order; queued calls keep that
  // order on the window's thread, and stopping the test before the window
  // goes ends them.
  QPointer<TfrmNetTrace> self(this);
  diagnostics_.RunRedirectorTest(true, [self](int wParam, long lParam, const std::string& text) {
    // Copied on the worker before queuing, because the queued lambda runs after the callback has
    // returned and the text reference need not live that long.
    const QString copy = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QMetaObject::invokeMethod(self.data(), [self, wParam, lParam, copy] {
      // The QPointer is checked again on the window's thread, since the window may be gone by the
      // time the queued call runs.
      if (self) self->OnDiagResult(wParam, lParam, copy);
    }, Qt::QueuedConnection);
  });
}

void TfrmNetTrace::OnDiagResult(int wParam, long lParam, const QString& text) {
  if (wParam == 0) {
    // Trace lines are cut to 99 characters.
    txtTrace->appendPlainText(text.left(99));
    return;
  }
  // Every status report first turns all labels back to black, so only the redirector just reported
  // shows red.
  ResetRedirLabels();
  if (wParam == -1) {
    btnNetworkDiag->setEnabled(true);
    emit diagnosticsDone();
    return;
  }
  // Codes outside -1 and 0 to 3 change nothing beyond the label reset.
  if (wParam < 1 || wParam > 3) return;
  const int row = wParam - 1;
  lblRedir[row]->setStyleSheet(QStringLiteral("color:red"));
  // lParam 2 marks the row as testing, and 1 means connected; any other value shows NOT Connected.
  // For example, wParam 2 with lParam 2 gives a red "Redir 2 -> testing..." and NOT Connected.
  if (lParam == 2) lblRedir[row]->setText(lblRedir[row]->text() + QStringLiteral(" -> testing..."));
  txtRedirTCPResult[row]->setText(lParam == 1 ? QStringLiteral("TCP Connected") : QStringLiteral("NOT Connected"));
}

void TfrmNetTrace::closeEvent(QCloseEvent* event) {
  // Stopping here and re-enabling the button below keeps a close during a test from leaving the
  // button disabled, since no -1 report follows.
  diagnostics_.RunRedirectorTest(false, {});
  txtTrace->clear();
  txtNICStatus->clear();
  txtIPAssigned->clear();
  for (int i = 0; i < 3; ++i) {
    txtRedirTCPResult[i]->clear();
    txtRedirLinkResult[i]->clear();
  }
  ResetRedirLabels();
  btnNetworkDiag->setEnabled(true);
  QWidget::closeEvent(event);
}
