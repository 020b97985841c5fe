#pragma once
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What the network diagnostics use of the network helper. The real one
// (EngineNetDiagnostics) goes to gpNetwork; tests use fakes.
class NetDiagnostics {
 public:
  using Progress = std::function<void(int wParam, long lParam, const std::string& text)>;
  virtual ~NetDiagnostics() = default;
  virtual bool HasNetwork() const = 0;
  virtual bool IsConnected() = 0;
  virtual std::string IPAddressList() const = 0;
  // on: runs the redirector test on a worker, reporting through `progress`
  // from that thread; off: stops it, and nothing is reported after it
  // returns.
  virtual void RunRedirectorTest(bool on, Progress progress) = 0;
};

class EngineNetDiagnostics final : public NetDiagnostics {
 public:
  bool HasNetwork() const override;
  bool IsConnected() override;
  std::string IPAddressList() const override;
  void RunRedirectorTest(bool on, Progress progress) override;
};

// The network-diagnostics window: whether an interface is up, the PC's
// addresses, and a TCP connect to each of three redirectors, with the
// test's texts in a memo. The test runs on a worker; its progress comes
// back in order on the window's thread. `diagnostics` must outlive it.
class TfrmNetTrace final : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmNetTrace(NetDiagnostics& diagnostics, QWidget* parent = nullptr);
  ~TfrmNetTrace() override;

  void RunDiagnostics();
  // One progress report: (0, text) a memo line of at most 99 characters;
  // (1..3, 2 testing / 1 connected / else not) a redirector row; (-1) done.
  void OnDiagResult(int wParam, long lParam, const QString& text);

  QPlainTextEdit* txtTrace;
  QPushButton* btnNetworkDiag;
  QLineEdit* txtNICStatus;
  QLineEdit* txtIPAssigned;
  QLabel* lblRedir[3];
  QLineEdit* txtRedirTCPResult[3];
  QLineEdit* txtRedirLinkResult[3];

 signals:
  void diagnosticsDone();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ResetRedirLabels();
  NetDiagnostics& diagnostics_;
};
