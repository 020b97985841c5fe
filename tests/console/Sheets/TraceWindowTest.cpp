/*
 * Tests the trace window TfrmTrace and the network diagnostics window TfrmNetTrace against fakes
 * of their engines. FakeTrace records the sink the window registers and each switch it flips, and
 * can emit a line from any thread under its mutex. The trace tests check when StartTrace refuses
 * input, which engine or service calls it makes, how incoming lines are cut and the memo trimmed,
 * and that stopping or closing undoes the setup. FakeDiagnostics runs its redirector test on its
 * own thread and blocks until released, so a test can check progress shown mid-run and that the
 * window keeps processing events.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/Sheets/NetTraceWindow.h"
#include "console/Sheets/TraceWindow.h"
#include "foundation/Trace.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {

struct FakeTrace final : TraceEngine {
  bool HasTrace() const override { return true; }
  // SetSink and Emit take the same mutex, so a line emitted on another thread is never passed to a
  // sink while it is being swapped.
  void SetSink(bool on, TraceSink* s) override {
    std::lock_guard<std::mutex> lock(mutex);
    sink = on ? s : nullptr;
    ++sinkCalls;
  }
  bool AutomationIP() const override { return automationIP; }
  bool LogPcsTrace() const override { return logPcsTrace; }
  void SetMessageTrace(bool on) override { messageTrace = on; ++messageTraceCalls; }
  void SetMacLogging(bool on) override { macLogging = on; }
  void SetTracedMAC(const std::uint8_t mac[6]) override { std::copy(mac, mac + 6, traced); ++macSets; }
  std::string LastTraceMAC() const override { return last; }
  void SaveLastTraceMAC(const std::string& mac) override { last = mac; }
  // Sends a line the way the trace does, from the calling thread.
  void Emit(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sink) sink->TraceText(line);
  }
  std::mutex mutex;
  TraceSink* sink = nullptr;
  bool automationIP = true, logPcsTrace = false, messageTrace = false, macLogging = false;
  int sinkCalls = 0, messageTraceCalls = 0, macSets = 0;
  std::uint8_t traced[6] = {};
  std::string last = "000000000000";
};

// Mode 2 needs a full twelve-digit MAC. Eleven digits show the MAC error and start nothing, while
// a valid MAC is set on the engine and saved as the last MAC. Mode 1 starts without a MAC and
// turns MAC logging on. After each case StopTrace removes the sink and turns MAC logging off.
TEST(TraceWindowTest, StartTable) {
  struct Case {
    int mode;  // -1: none checked
    const char* mac;
    bool starts;
    const char* error;
    int macSets;
  } cases[] = {
      {2, "02A4E700000", false, "Please specify a valid MAC.", 0},
      {1, "", true, "", 0},
      {2, "02A4E7000ABC", true, "", 1},
      {-1, "", false, "Please specify a Trace Mode.", 0},
  };
  for (const Case& c : cases) {
    FakeSheetHost host;
    FakeTrace engine;
    TfrmTrace window(host, engine);
    window.txtMACTrace->setText(c.mac);
    if (c.mode < 0) {
      // An exclusive button group keeps one button checked, so exclusivity must be turned off
      // before no mode can be left checked.
      window.TraceOpt[2]->group()->setExclusive(false);
      window.TraceOpt[2]->setChecked(false);
    } else {
      window.TraceOpt[c.mode]->setChecked(true);
    }
    window.StartTrace();
    EXPECT_EQ(!window.btnStartTrace->isEnabled(), c.starts) << c.mac;
    EXPECT_EQ(engine.sink != nullptr, c.starts) << c.mac;
    EXPECT_EQ(window.lblInputError->isHidden() ? QString() : window.lblInputError->text(), c.error);
    EXPECT_EQ(engine.macSets, c.macSets);
    if (c.macSets) {
      EXPECT_EQ(engine.last, c.mac);
    }
    if (c.mode == 1 && c.starts) {
      EXPECT_TRUE(engine.macLogging);
    }
    window.StopTrace();
    EXPECT_EQ(engine.sink, nullptr);
    EXPECT_FALSE(engine.macLogging);
  }
}

// With automationIP false, option 0 registers no sink and leaves message trace off.
TEST(TraceWindowTest, AutoIpWithSerialAutomationRegistersNothing) {
  FakeSheetHost host;
  FakeTrace engine;
  engine.automationIP = false;
  TfrmTrace window(host, engine);
  window.TraceOpt[0]->setChecked(true);
  window.StartTrace();
  EXPECT_EQ(engine.sink, nullptr);
  EXPECT_FALSE(engine.messageTrace);
}

// Each line is cut to 128 characters. After 4001 lines the memo keeps 3501 by dropping the oldest
// 500, so the first left is 501. A nonzero first argument turns the text into an Unknown parameter
// line that names the text and the code.
TEST(TraceWindowTest, LinesAreCutAndTheMemoTrimmed) {
  FakeSheetHost host;
  FakeTrace engine;
  TfrmTrace window(host, engine);
  window.OnTraceText(0, QString(300, QLatin1Char('x')));
  EXPECT_EQ(window.txtTrace->document()->firstBlock().text().size(), 128);
  for (int i = 2; i <= 4001; ++i) window.OnTraceText(0, QString::number(i));
  EXPECT_EQ(window.txtTrace->document()->blockCount(), 3501);
  EXPECT_EQ(window.txtTrace->document()->firstBlock().text(), "501");
  window.OnTraceText(7, QStringLiteral("abc"));
  EXPECT_EQ(window.txtTrace->document()->lastBlock().text(), "Unknown parameter abc - error: 7");
}

TEST(TraceWindowTest, LinesFromAnotherThreadArrive) {
  FakeSheetHost host;
  FakeTrace engine;
  TfrmTrace window(host, engine);
  window.TraceOpt[1]->setChecked(true);
  window.StartTrace();
  // qWaitFor below runs the event loop until the line shows, which allows for delivery to the
  // window being queued from the emitting thread.
  std::thread engineThread([&] { engine.Emit("12/15/2026 09:05:07.000 PCS: hello"); });
  engineThread.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.txtTrace->toPlainText().contains("PCS: hello"); }, 10000));
  window.StopTrace();
  EXPECT_TRUE(window.btnSave->isEnabled());
}

// In monitor mode, start sends TRACE(1) and stop sends TRACE(0) to the service. The memo shows a
// note instead of trace lines, and the local message trace is never switched.
TEST(TraceWindowTest, MonitorModeSendsTheServiceCommands) {
  FakeSheetHost host;
  host.monitor = true;
  FakeTrace engine;
  TfrmTrace window(host, engine);
  window.TraceOpt[1]->setChecked(true);
  window.StartTrace();
  window.StopTrace();
  ASSERT_EQ(host.sent.size(), 3u);  // opening switches the service's trace off
  EXPECT_EQ(host.sent[0], "CMD=TRACE(0);");
  EXPECT_EQ(host.sent[1], "CMD=TRACE(1);");
  EXPECT_EQ(host.sent[2], "CMD=TRACE(0);");
  EXPECT_EQ(window.txtTrace->toPlainText(), "Trace for service written to file");
  EXPECT_EQ(engine.messageTraceCalls, 0);
}

// With logPcsTrace set, neither start nor stop calls SetMessageTrace, so the engine's setting is
// left as it was.
TEST(TraceWindowTest, LogPcsTraceKeepsTheTraceOn) {
  FakeSheetHost host;
  FakeTrace engine;
  engine.logPcsTrace = true;
  TfrmTrace window(host, engine);
  window.TraceOpt[1]->setChecked(true);
  window.StartTrace();
  window.StopTrace();
  EXPECT_EQ(engine.messageTraceCalls, 0);
}

// Closing the shown window clears the engine's sink and empties the memo.
TEST(TraceWindowTest, ClosingStopsAndEmpties) {
  FakeSheetHost host;
  FakeTrace engine;
  TfrmTrace window(host, engine);
  window.show();
  window.TraceOpt[1]->setChecked(true);
  window.StartTrace();
  window.OnTraceText(0, QStringLiteral("line"));
  window.close();
  EXPECT_EQ(engine.sink, nullptr);
  EXPECT_TRUE(window.txtTrace->toPlainText().isEmpty());
}

// Diagnostics whose test runs on a thread of its own and waits for the
// test to let it finish.
struct FakeDiagnostics final : NetDiagnostics {
  // Joining here keeps the worker from outliving the mutex and flags it uses.
  ~FakeDiagnostics() override { Join(); }
  bool HasNetwork() const override { return network; }
  bool IsConnected() override { return true; }
  std::string IPAddressList() const override { return "10.0.0.2"; }
  // Called with false, it releases and joins the worker. Called with true, it starts a worker that
  // reports a 150-character text and then progress(2, 2). The worker then waits for Release before
  // reporting (2, 1) and the end marker -1.
  void RunRedirectorTest(bool on, Progress progress) override {
    if (!on) {
      Release();
      Join();
      return;
    }
    worker = std::thread([this, progress] {
      progress(0, 0, std::string(150, 'a'));
      progress(2, 2, "");
      std::unique_lock<std::mutex> lock(mutex);
      // The wait keeps the run mid-way until the test calls Release, so the in-progress labels can
      // be checked.
      cv.wait(lock, [this] { return released; });
      progress(2, 1, "");
      progress(-1, 0, "");
    });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    cv.notify_all();
  }
  void Join() {
    if (worker.joinable()) worker.join();
  }
  bool network = true;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
};

// progress(2, 2) shows on lblRedir[1] as Redir 2 testing and NOT Connected, while redirector 1
// stays Not Tested and the trace memo holds 99 characters. Two timer ticks while the worker is
// blocked show that the event loop keeps running. After Release, diagnosticsDone fires,
// progress(2, 1) shows TCP Connected, and the button is enabled again.
TEST(NetTraceWindowTest, ProgressArrivesInOrderWhileTheWindowStaysResponsive) {
  FakeDiagnostics diagnostics;
  TfrmNetTrace window(diagnostics);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  window.btnNetworkDiag->click();
  EXPECT_FALSE(window.btnNetworkDiag->isEnabled());
  EXPECT_EQ(window.txtNICStatus->text(), "Yes");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.lblRedir[1]->text().contains("testing"); }, 10000));
  EXPECT_EQ(window.lblRedir[1]->text(), "Redir 2 -> testing...");
  EXPECT_EQ(window.txtRedirTCPResult[1]->text(), "NOT Connected");
  EXPECT_EQ(window.txtRedirTCPResult[0]->text(), "Not Tested");
  EXPECT_EQ(window.txtTrace->toPlainText().size(), 99);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 10000));  // the test does not block
  QSignalSpy done(&window, &TfrmNetTrace::diagnosticsDone);
  diagnostics.Release();
  ASSERT_TRUE(done.wait(10000));
  EXPECT_EQ(window.lblRedir[1]->text(), "Redir 2");
  EXPECT_EQ(window.txtRedirTCPResult[1]->text(), "TCP Connected");
  EXPECT_TRUE(window.btnNetworkDiag->isEnabled());
  // Joins before the window and the fake go out of scope; the destructor would also join.
  diagnostics.Join();
}

// Without a network the click ends at once: the button is enabled again and redirector 3 stays Not
// Tested.
TEST(NetTraceWindowTest, WithoutANetworkTheButtonComesBack) {
  FakeDiagnostics diagnostics;
  diagnostics.network = false;
  TfrmNetTrace window(diagnostics);
  window.btnNetworkDiag->click();
  EXPECT_TRUE(window.btnNetworkDiag->isEnabled());
  EXPECT_EQ(window.txtRedirTCPResult[2]->text(), "Not Tested");
}

}  // namespace
