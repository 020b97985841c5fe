// The automation software for trying a running receiver by hand: connects
// to its TCP automation server (again whenever it closes), prints every
// alarm line as it arrives and answers it with ACK, or with NAK given
// --nak (the receiver then keeps the alarm queued; its poll is still
// answered with ACK). Ends on SIGINT or
// SIGTERM, or with --lines N once N alarm lines have arrived. With --times,
// each printed line starts with its arrival on the steady clock in
// nanoseconds (the clock of every process on the machine), for a load tool
// to time alarms from the communicator to the automation. With --spin, it
// never sleeps waiting for a line (it keeps a processor busy), so that its
// answer does not wait for the scheduler to wake it: the automation a bench
// uses to measure what bounds the lines, not the wake-up of this tool.
//   test_automation PORT [--nak] [--lines N] [--times] [--spin]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/CentralStation/support/TestTraffic.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

constexpr char kUsage[] = "usage: test_automation PORT [--nak] [--lines N] [--times] [--spin]\n";

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  std::uint8_t answer = testcomm::AutomationClient::kAck;
  long wanted = -1;
  bool times = false;
  bool spin = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--nak") == 0) {
      answer = testcomm::AutomationClient::kNak;
    } else if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
      wanted = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--times") == 0) {
      times = true;
    } else if (std::strcmp(argv[i], "--spin") == 0) {
      spin = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (port <= 0 || port > 65535) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  testcomm::AutomationClient client(port, answer, testcomm::AutomationClient::Clock::time_point::max(), spin);
  std::size_t printed = 0;
  while (gStop == 0 && (wanted < 0 || static_cast<long>(printed) < wanted)) {
    for (const auto& [arrived, line] : client.LinesFrom(printed)) {
      if (times) {
        std::printf("%lld ", static_cast<long long>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     arrived.time_since_epoch()).count()));
      }
      std::printf("%s %s\n", answer == testcomm::AutomationClient::kAck ? "ACK" : "NAK", line.c_str());
      ++printed;
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
