#pragma once
#include <QWidget>
#include <memory>

#include "console/Sheets/SheetHost.h"
#include "console/Sheets/TraceEngine.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The live trace window: the messages of one communicator, of all of them,
// or the automation server's lines, in a memo of at most 4000 lines. In
// monitor mode it asks the service to trace to its own file instead. The
// main window shows the one instance from its Trace menu; closing stops the
// trace. `host` and `engine` must outlive it.
class TfrmTrace final : public QWidget {
  Q_OBJECT
 public:
  TfrmTrace(SheetHost& host, TraceEngine& engine, QWidget* parent = nullptr);
  ~TfrmTrace() override;

  void StartTrace();
  void StopTrace();
  // One received line: "Unknown parameter %.100s - error: %d" for a
  // non-zero error number, else the text cut to 128 characters; past 4000
  // lines the first 500 go.
  void OnTraceText(int errorNumber, const QString& text);
  // Writes the memo's lines (UTF-8) to `path`; false when it cannot.
  bool SaveTo(const QString& path) const;

  QRadioButton* TraceOpt[3];  // Auto IP, All MACs, by MAC
  QLineEdit* txtMACTrace;
  QLabel* lblInputError;
  QPushButton* btnStartTrace;
  QPushButton* btnStopTrace;
  QPushButton* btnSave;
  QPlainTextEdit* txtTrace;
  QGroupBox* GroupBoxTrace;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Sink;
  void SetServiceTrace(bool on);

  SheetHost& host_;
  TraceEngine& engine_;
  std::unique_ptr<Sink> sink_;
  bool registered_ = false;
};
