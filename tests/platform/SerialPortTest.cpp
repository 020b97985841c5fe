/*
 * Tests SerialPort against a pseudo-terminal, whose master end stands for the far device. The
 * tests cover Open results, Configure setting raw 8-data-bit, two-stop-bit mode at a given rate,
 * and Read with a timeout. They also cover WriteAll writing the whole buffer, and Cancel ending
 * blocked calls on other threads. Open must come before Configure, Read or WriteAll. A port held
 * open by one SerialPort makes a second Open report kInUse until the first is closed.
 * SerialDevicePath maps a COM number to a device path, preferring a link in the home's dev folder.
 */
#include "platform/SerialPort.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/SerialSpeed.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempHome.h"

namespace {

// The baud rate is wrapped in a struct so the parameterised test receives one value per rate.
struct SpeedCase {
  int baud;
};

class SerialPortSpeedTest : public ::testing::TestWithParam<SpeedCase> {};

}  // namespace

// Standard and custom rates both reach the device exactly, with the fixed
// line settings; tcgetattr on the master reads the slave's settings.
TEST_P(SerialPortSpeedTest, ConfiguresRawEightDataBitsTwoStopBits) {
  testsupport::PseudoTerminal pty;
  platform::SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), platform::SerialOpenResult::kOk);
  ASSERT_TRUE(port.Configure(GetParam().baud));

  // The rate is read back both from the master side and from the port itself, so it must really
  // reach the device, not just be remembered by the object.
  EXPECT_EQ(platform::SerialOutputSpeed(pty.Master()), GetParam().baud);
  EXPECT_EQ(port.OutputSpeed(), GetParam().baud);
  termios settings{};
  ASSERT_EQ(::tcgetattr(pty.Master(), &settings), 0);
  // The flags required are CS8 data bits, two stop bits, CLOCAL and CREAD set, and no parity or
  // hardware flow control.
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_NE(settings.c_cflag & CREAD, 0u);
  EXPECT_EQ(settings.c_cflag & (PARENB | CRTSCTS), 0u);
  // Raw mode also needs no software flow control and no CR-to-NL input translation. It needs no
  // canonical line editing, echo or signal characters, and no output post-processing.
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
}

// The rates run from 110 up to 256000, with 14400 and 256000 among them.
INSTANTIATE_TEST_SUITE_P(Rates, SerialPortSpeedTest,
                         ::testing::Values(SpeedCase{110}, SpeedCase{600}, SpeedCase{9600},
                                           SpeedCase{14400}, SpeedCase{115200},
                                           SpeedCase{256000}));

TEST(SerialPortTest, OpenReportsWhyItFailed) {
  testsupport::TempHome home;
  const std::string regularFile = home.Home() + "not-a-device";
  testsupport::WriteFile(regularFile, "x");
  testsupport::PseudoTerminal pty;
  platform::SerialPort holder;
  // The holder keeps the slave open so that a second Open of the same path reports kInUse.
  ASSERT_EQ(holder.Open(pty.SlavePath()), platform::SerialOpenResult::kOk);

  const struct {
    std::string path;
    platform::SerialOpenResult expected;
  } cases[] = {
      {home.Home() + "missing", platform::SerialOpenResult::kNotFound},
      {"", platform::SerialOpenResult::kNotFound},
      {regularFile, platform::SerialOpenResult::kFailed},
      {"/dev/null", platform::SerialOpenResult::kFailed},  // a device, not a terminal
      {pty.SlavePath(), platform::SerialOpenResult::kInUse},
  };
  for (const auto& c : cases) {
    platform::SerialPort port;
    EXPECT_EQ(port.Open(c.path), c.expected) << c.path;
    // A failed Open leaves the port closed whatever the reason.
    EXPECT_FALSE(port.IsOpen()) << c.path;
  }
  // Closing the holder frees the device, so a fresh port can open it again.
  holder.Close();
  platform::SerialPort again;
  EXPECT_EQ(again.Open(pty.SlavePath()), platform::SerialOpenResult::kOk);
}

TEST(SerialPortTest, DevicePathPrefersTheProgramFolderLink) {
  testsupport::TempHome home;
  // COM numbers count from 1, so COM2 maps to /dev/ttyS1, and 0 gives an empty path.
  EXPECT_EQ(platform::SerialDevicePath(2), "/dev/ttyS1");
  EXPECT_EQ(platform::SerialDevicePath(0), "");
  testsupport::PseudoTerminal pty;
  // Once the home has a dev/COM2 link, COM2 resolves to that link. COM1 still falls back to
  // /dev/ttyS0.
  pty.LinkAsComPort(2);
  EXPECT_EQ(platform::SerialDevicePath(2), home.Home() + "dev/COM2");
  EXPECT_EQ(platform::SerialDevicePath(1), "/dev/ttyS0");
}

TEST(SerialPortTest, ReadsWritesAndSeesTheFarEndHangUp) {
  testsupport::PseudoTerminal pty;
  platform::SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), platform::SerialOpenResult::kOk);
  ASSERT_TRUE(port.Configure(9600));

  char buffer[16];
  // A zero timeout only checks what is waiting and returns 0 when nothing is.
  EXPECT_EQ(port.Read(buffer, sizeof buffer, 0), 0);  // nothing yet
  pty.Send("\x06\r\n");
  ASSERT_EQ(port.Read(buffer, sizeof buffer, 5000), 3);
  EXPECT_EQ(std::string(buffer, 3), "\x06\r\n");  // raw: no line translation

  ASSERT_TRUE(port.WriteAll("\nline\r", 6));
  EXPECT_EQ(pty.Receive(6), "\nline\r");

  pty.CloseMaster();
  // After the master closes, Read reports -1 rather than a timeout and WriteAll fails.
  EXPECT_EQ(port.Read(buffer, sizeof buffer, 5000), -1);
  EXPECT_FALSE(port.WriteAll("x", 1));
}

// A far end that is slower than the writer: WriteAll waits for room and
// delivers every byte in order.
TEST(SerialPortTest, WriteAllWaitsForRoom) {
  testsupport::PseudoTerminal pty;
  platform::SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), platform::SerialOpenResult::kOk);
  ASSERT_TRUE(port.Configure(115200));
  std::string data;
  // The numbers with commas make each position distinct, so any lost, repeated or reordered bytes
  // break the equality below.
  for (int i = 0; data.size() < 200000; ++i) data += std::to_string(i) + ",";

  bool written = false;
  std::thread writer([&] { written = port.WriteAll(data.data(), data.size()); });
  // Receive drains the master while the writer runs; without that, the writer would wait for room
  // forever.
  const std::string got = pty.Receive(data.size());
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(got, data);
}

// Cancel ends a read waiting without limit and a write waiting for room,
// each on its own thread.
TEST(SerialPortTest, CancelEndsBlockedReadAndWrite) {
  testsupport::PseudoTerminal pty;
  platform::SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), platform::SerialOpenResult::kOk);
  ASSERT_TRUE(port.Configure(9600));
  const std::string big(1 << 20, 'x');  // far more than the far end buffers

  long readResult = 1;
  bool writeResult = true;
  int writeErrno = 0;
  std::thread reader([&] {
    char buffer[16];
    // A timeout of -1 waits without limit, so only Cancel can end this read.
    readResult = port.Read(buffer, sizeof buffer, -1);
  });
  std::thread writer([&] {
    writeResult = port.WriteAll(big.data(), big.size());
    writeErrno = errno;
  });
  // Cancel may run before either thread has reached its wait, so the expected results rely on it
  // also ending waits begun after it.
  port.Cancel();
  reader.join();
  writer.join();
  // A cancelled read returns 0, as a timeout does. The cancelled write returns false and leaves
  // ECANCELED in errno on its own thread.
  EXPECT_EQ(readResult, 0);
  EXPECT_FALSE(writeResult);
  EXPECT_EQ(writeErrno, ECANCELED);
}
