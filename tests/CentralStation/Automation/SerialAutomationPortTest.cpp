// The serial automation port over pseudo-terminals, with the test playing
// the automation at the master end. Also run under ASan and TSan.
#include "CentralStation/Automation/SerialAutomationPort.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Automation/TSIOCommPort.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "platform/SerialPort.h"
#include "platform/SerialSpeed.h"
#include "platform/Sinks.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempHome.h"
#include "tests/support/TraceLines.h"

namespace {

constexpr char kPoll[] = "\n00 OKAY @\r";
constexpr int kWaitMs = 5000;

using testsupport::TraceLines;

class SerialAutomationPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunMode = 0;  // messages become service texts, captured synchronously
    platform::SetServiceTextSink(&messages_);
    trace_.SetWindow(true, &traceLines_);
    pty_ = std::make_unique<testsupport::PseudoTerminal>();
    pty_->LinkAsComPort(1);
  }
  void TearDown() override {
    CloseSerialPort();
    trace_.SetWindow(false, nullptr);
    platform::SetServiceTextSink(nullptr);
  }

  // The reply the dispatcher would read after the receive event.
  std::string AwaitReply() {
    if (!rxEvent_->Wait(kWaitMs)) return "(no receive event)";
    rxEvent_->Reset();
    char out[kSerialReplySize] = "";
    ReadSerialReply(out);
    return out;
  }

  testsupport::TempHome home_;
  platform::CaptureSink messages_;
  clsTrace trace_;
  TraceLines traceLines_;
  std::unique_ptr<testsupport::PseudoTerminal> pty_;
  // Manual reset, as the dispatcher's.
  std::shared_ptr<platform::Event> rxEvent_ = std::make_shared<platform::Event>(true, false);
  testsupport::EngineGlobalsGuard globals_;
};

}  // namespace

// Every write reaches the wire whole and in order: the 31-byte alarm line and
// the polls written right behind it, none replacing another.
TEST_F(SerialAutomationPortTest, WritesArriveExactlyAndInOrder) {
  ASSERT_EQ(OpenSerialPort(9600, 1, rxEvent_), 0);
  const std::string line = "\n" + std::string("01 1234 18 E130 01 C005 ABCDE") + "\r";
  ASSERT_EQ(line.size(), 31u);
  ASSERT_EQ(WriteSerialPort(line.data(), line.size()), 0);
  std::string expected = line;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(WriteSerialPort(kPoll, sizeof kPoll - 1), 0);
    expected += kPoll;
  }
  EXPECT_EQ(pty_->Receive(expected.size()), expected);
}

// While the far end does not read, writes pile up until the writer refuses
// one; every write it accepted then arrives, in order.
TEST_F(SerialAutomationPortTest, FullWriterRefusesAndLosesNothingAccepted) {
  ASSERT_EQ(OpenSerialPort(115200, 1, rxEvent_), 0);
  std::string accepted;
  int result = 0;
  for (int i = 0; i < 20000 && result == 0; ++i) {
    std::string block = std::to_string(i) + ":";
    block.resize(256, '.');
    result = WriteSerialPort(block.data(), block.size());
    if (result == 0) accepted += block;
  }
  ASSERT_EQ(result, kSerialWriteFailed);
  EXPECT_EQ(messages_.ServiceTexts().back(), "Serial Port Error: Unable to write to serial port");
  EXPECT_EQ(pty_->Receive(accepted.size()), accepted);
}

TEST_F(SerialAutomationPortTest, WriteResults) {
  EXPECT_EQ(WriteSerialPort(kPoll, sizeof kPoll - 1), kSerialWriteNoPort);
  ASSERT_EQ(OpenSerialPort(9600, 1, rxEvent_), 0);
  const std::string largest(256, 'a');
  EXPECT_EQ(WriteSerialPort(largest.data(), largest.size()), 0);
  EXPECT_EQ(pty_->Receive(256), largest);
  EXPECT_TRUE(messages_.ServiceTexts().empty());
  const std::string tooLong(257, 'b');
  EXPECT_EQ(WriteSerialPort(tooLong.data(), tooLong.size()), kSerialWriteFailed);
  EXPECT_EQ(messages_.ServiceTexts(),
            std::vector<std::string>{"Serial Port Error: Unable to write to serial port"});
  CloseSerialPort();
  EXPECT_EQ(WriteSerialPort(kPoll, sizeof kPoll - 1), kSerialWriteNoPort);
}

// What the automation answers, as the dispatcher reads it: at most the first
// three bytes of everything received, the rest discarded.
TEST_F(SerialAutomationPortTest, RepliesAreHandedOver) {
  ASSERT_EQ(OpenSerialPort(9600, 1, rxEvent_), 0);
  const struct {
    std::string sent, reply;
  } cases[] = {
      {"\x06", "\x06"},           // ACK
      {"\x15", "\x15"},           // NAK
      {"S", "S"},                 // poll request
      {"\x06\x06", "\x06\x06"},   // two ACKs in one burst: one reply
      {"ABCDEFG", "ABC"},
  };
  for (const auto& c : cases) {
    pty_->Send(c.sent);
    EXPECT_EQ(AwaitReply(), c.reply) << c.sent;
    // Nothing is left over for the next read: out stays as it was.
    char out[kSerialReplySize] = "zz";
    ReadSerialReply(out);
    EXPECT_STREQ(out, "zz") << c.sent;
  }
  EXPECT_FALSE(rxEvent_->IsSet());  // no reply from the automation: nothing to hand over
}

struct OpenFailureCase {
  const char* name;
  int comPort;
  const char* message;
};

class SerialOpenFailureTest : public SerialAutomationPortTest,
                              public ::testing::WithParamInterface<OpenFailureCase> {};

// A port that cannot be opened gives 2003 and the reason, and keeps no port.
TEST_P(SerialOpenFailureTest, GivesTheStartCodeAndTheReason) {
  const std::string dev = home_.Home() + "dev/";
  ::unlink((dev + "COM1").c_str());
  ASSERT_EQ(::symlink((home_.Home() + "nothing-there").c_str(), (dev + "COM2").c_str()), 0);
  testsupport::WriteFile(dev + "COM3", "a file, not a device");
  testsupport::PseudoTerminal held;
  held.LinkAsComPort(4);
  platform::SerialPort holder;  // another program holding COM4
  ASSERT_EQ(holder.Open(held.SlavePath()), platform::SerialOpenResult::kOk);

  EXPECT_EQ(OpenSerialPort(9600, GetParam().comPort, rxEvent_), kStartSerialPort);
  EXPECT_EQ(messages_.ServiceTexts(), std::vector<std::string>{GetParam().message});
  EXPECT_EQ(WriteSerialPort(kPoll, sizeof kPoll - 1), kSerialWriteNoPort);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SerialOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"NoPortNumber", 0, "Serial Port Error: Serial port is disabled or does not exist"},
        OpenFailureCase{"DanglingLink", 2, "Serial Port Error: Serial port is disabled or does not exist"},
        OpenFailureCase{"NotADevice", 3, "Serial Port Error: Error opening port."},
        OpenFailureCase{"HeldElsewhere", 4,
                        "Serial Port Error: Serial port already in use by another application"}),
    [](const auto& info) { return std::string(info.param.name); });

// Baud rates outside 110..256000 open at 600; the others exactly.
TEST_F(SerialAutomationPortTest, BaudRateIsClamped) {
  const struct {
    int requested, expected;
  } cases[] = {{50, 600}, {109, 600}, {110, 110}, {14400, 14400}, {115200, 115200},
               {256000, 256000}, {300000, 600}};
  for (const auto& c : cases) {
    ASSERT_EQ(OpenSerialPort(c.requested, 1, rxEvent_), 0) << c.requested;
    EXPECT_EQ(platform::SerialOutputSpeed(pty_->Master()), c.expected) << c.requested;
  }
}

// The far end closes: the reader notices once and stops (no spinning, no
// receive event), writes are still taken and their failure traced. Opening
// the port again, as a baud change or restart does, onto a new far end
// restores the traffic both ways.
TEST_F(SerialAutomationPortTest, FarEndHangUpAndReopen) {
  ASSERT_EQ(OpenSerialPort(9600, 1, rxEvent_), 0);
  pty_->Send("\x06");
  ASSERT_EQ(AwaitReply(), "\x06");

  pty_->CloseMaster();
  EXPECT_TRUE(traceLines_.Await("Serial port read failed, reader stopped"));
  EXPECT_EQ(WriteSerialPort(kPoll, sizeof kPoll - 1), 0);
  EXPECT_TRUE(traceLines_.Await("Serial port write failed, 11 bytes dropped"));
  EXPECT_EQ(traceLines_.Count("Serial port read failed"), 1);
  EXPECT_FALSE(rxEvent_->IsSet());

  pty_ = std::make_unique<testsupport::PseudoTerminal>();
  pty_->LinkAsComPort(1);
  ASSERT_EQ(OpenSerialPort(9600, 1, rxEvent_), 0);
  pty_->Send("\x06");
  EXPECT_EQ(AwaitReply(), "\x06");
  ASSERT_EQ(WriteSerialPort(kPoll, sizeof kPoll - 1), 0);
  EXPECT_EQ(pty_->Receive(sizeof kPoll - 1), kPoll);
}

// Closing ends the reader blocked in its wait and the writer blocked on a
// far end that reads nothing, within the bounded join.
TEST_F(SerialAutomationPortTest, CloseEndsBlockedThreads) {
  TSIOCommPort port(rxEvent_);
  ASSERT_TRUE(port.Open(1, 9600));
  pty_->Send("S");
  ASSERT_TRUE(rxEvent_->Wait(kWaitMs));
  EXPECT_EQ(port.Read(), "S");
  const std::string block(256, 'x');
  for (int i = 0; i < 20000 && port.Write(block.data(), block.size()); ++i) {
  }
  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Write("x", 1));
  // The device was let go: it can be opened again.
  EXPECT_TRUE(port.Open(1, 9600));
}

// Writes from one thread while another reopens the port (a baud change):
// every call sees either the port or none, never a half-made one.
TEST_F(SerialAutomationPortTest, WritesRaceReopenSafely) {
  // The test's own slave descriptor keeps the pair alive between reopens.
  const int keep = ::open(pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(keep, 0);
  ASSERT_EQ(OpenSerialPort(9600, 1, rxEvent_), 0);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop.load()) pty_->Receive(4096, 10);
  });
  std::atomic<int> unexpected{0};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      const int result = WriteSerialPort(kPoll, sizeof kPoll - 1);
      if (result != 0 && result != kSerialWriteNoPort && result != kSerialWriteFailed) ++unexpected;
      char out[kSerialReplySize] = "";
      ReadSerialReply(out);
    }
  });
  for (int baud : {1200, 2400, 4800, 9600, 19200, 38400}) {
    EXPECT_EQ(OpenSerialPort(baud, 1, rxEvent_), 0);
  }
  writer.join();
  stop.store(true);
  drain.join();
  ::close(keep);
  EXPECT_EQ(unexpected.load(), 0);
}
