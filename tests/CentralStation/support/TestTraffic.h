#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/CentralStation/support/TestCommunicator.h"

// What a communicator sends a running receiver and what the automation
// software answers it, for the tools and runs that drive a whole receiver:
// registration and alarm bodies with a communicator's own ids, and an
// automation client that answers every line.
namespace testcomm {

// A communicator's ids: the receiver's city and central-station id it
// reports to, and its panel account.
struct Ids {
  std::uint16_t city = 0;
  std::uint16_t csid = 0;
  std::uint16_t account = 0;
};

inline Bytes WithIds(Bytes body, const Ids& ids) {
  Be16(body, 2, ids.city);
  Be16(body, 4, ids.csid);
  Be16(body, 6, ids.account);
  return body;
}

// A registration with a check-in every `supervisionSeconds` (at most
// 65535 hours) and the communicator's 256 bytes of key data (`keyData`);
// its own cipher is then the Blowfish key at keyData + 128.
inline Bytes RegistrationBody(const Ids& ids, const std::uint8_t* keyData,
                              std::uint32_t supervisionSeconds = 90) {
  Bytes b = WithIds(Body(0x0005, 292, 280), ids);
  Be16(b, 24, static_cast<std::uint16_t>(supervisionSeconds / 3600));
  b[26] = static_cast<std::uint8_t>(supervisionSeconds % 3600 / 60);
  b[27] = static_cast<std::uint8_t>(supervisionSeconds % 60);
  std::memcpy(&b[36], keyData, 256);
  return b;
}

// A supervision message (type 0x0003) with the communicator's ids.
inline Bytes SupervisionBody(const Ids& ids) { return WithIds(Body(0x0003, 12, 0), ids); }

// Alarm `number` of a communicator: Contact ID E131 from the panel account
// of `ids`, the number in the group and zone bytes, so that the automation
// line "01 AAAA 18 E131 gG CZZZ" names it (see AlarmKey / KeyOfLine).
inline Bytes AlarmBody(const Ids& ids, std::uint16_t number) {
  Bytes b = WithIds(Body(0x0001, 41, 29), ids);
  const std::uint8_t tail[] = {static_cast<std::uint8_t>(ids.city >> 8),
                               static_cast<std::uint8_t>(ids.city),
                               static_cast<std::uint8_t>(ids.csid >> 8),
                               static_cast<std::uint8_t>(ids.csid),
                               static_cast<std::uint8_t>(ids.account >> 8),
                               static_cast<std::uint8_t>(ids.account),
                               0x11,
                               0x31,
                               static_cast<std::uint8_t>(number >> 8),
                               static_cast<std::uint8_t>(number),
                               0xB0,
                               0xBE,
                               0xEF,
                               0x00,
                               0x00};
  std::memcpy(&b[12], tail, sizeof tail);
  return b;
}

// A registration reply with result 0 (registered).
inline bool IsRegistered(const Reply& r) { return r.ok && r.body.size() == 54 && r.body[13] == 0; }

// An alarm reply that is the FULL acknowledgement: the receiver has the alarm.
inline bool IsFullAck(const Reply& r) {
  return r.ok && r.body.size() == 16 && r.body[0] == 0x80 && r.body[1] == 0x01 && r.body[15] == 2;
}

// An alarm's key as the automation line and the history show it: the
// account, then the group and zone bytes that number the alarm.
inline std::string AlarmKey(std::uint16_t account, std::uint16_t number) {
  char key[16];
  std::snprintf(key, sizeof key, "%04X:%02X%02X", account, number >> 8, number & 0xFF);
  return key;
}

// The same key read back from an automation text "01 AAAA 18 E131 gG CZZZ"
// (direct mode 1 puts the city and CSID, five digits, where "01" is):
// the number went into the group's second digit and the zone. Empty for a
// line of another shape.
inline std::string KeyOfLine(const std::string& line) {
  char rx[8], account[8], kind[4], event[8], group[4], zone[8];
  if (std::sscanf(line.c_str(), "%7s %7s %3s %7s %3s %7s", rx, account, kind, event, group,
                  zone) != 6 ||
      std::strlen(group) != 2 || std::strlen(zone) != 4) {
    return "";
  }
  return std::string(account) + ":" + group[1] + (zone + 1);
}

// The automation software on the TCP automation server: connects (again
// after every close), answers the receiver's poll "00 OKAY @" with ACK and
// every alarm line with `answer` (ACK, or NAK to leave every alarm
// undelivered), and keeps the alarm lines. With a `dropAt`, it closes
// its connection once, after the first answer from then on, and connects
// again two seconds later. With `spin`, it looks at its connection without
// ever sleeping in the wait, so that an answer never waits for the
// scheduler to wake it (a bench's automation that answers each line at
// once; it keeps a processor busy).
class AutomationClient {
 public:
  static constexpr std::uint8_t kAck = 0x06;
  static constexpr std::uint8_t kNak = 0x15;
  using Clock = std::chrono::steady_clock;

  explicit AutomationClient(int port, std::uint8_t answer = kAck,
                            Clock::time_point dropAt = Clock::time_point::max(), bool spin = false)
      : port_(port), answer_(answer), dropAt_(dropAt), spin_(spin) {
    thread_ = std::thread([this] { Run(); });
  }
  ~AutomationClient() {
    stop_.store(true);
    thread_.join();
  }
  AutomationClient(const AutomationClient&) = delete;
  AutomationClient& operator=(const AutomationClient&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard lock(linesMutex_);
    return lines_;
  }
  // The alarm lines from the `from`th on, each with the time it arrived.
  std::vector<std::pair<Clock::time_point, std::string>> LinesFrom(std::size_t from) {
    std::lock_guard lock(linesMutex_);
    std::vector<std::pair<Clock::time_point, std::string>> out;
    for (std::size_t i = from; i < lines_.size(); ++i) out.emplace_back(arrivals_[i], lines_[i]);
    return out;
  }
  int Reconnects() const { return reconnects_.load(); }
  // The answer to the alarm lines from now on.
  void SetAnswer(std::uint8_t answer) { answer_.store(answer); }

 private:
  void Run() {
    bool dropped = false;
    while (!stop_.load()) {
      const int s = Connect(port_);
      if (s < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::string pending;
      while (!stop_.load()) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, spin_ ? 0 : 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        const Clock::time_point arrived = Clock::now();
        pending.append(buffer, static_cast<std::size_t>(n));
        bool answered = false;
        for (std::size_t end; (end = pending.find('\r')) != std::string::npos;) {
          const std::size_t start = pending.rfind('\n', end);
          const std::string line =
              start == std::string::npos ? "" : pending.substr(start + 1, end - start - 1);
          pending.erase(0, end + 1);
          const bool poll = line == "00 OKAY @";
          if (!poll) {
            std::lock_guard lock(linesMutex_);
            lines_.push_back(line);
            arrivals_.push_back(arrived);
          }
          const std::uint8_t answer = poll ? kAck : answer_.load();
          ::send(s, &answer, 1, MSG_NOSIGNAL);
          answered = true;
        }
        if (answered && !dropped && Clock::now() >= dropAt_) {
          dropped = true;
          break;
        }
      }
      ::close(s);
      if (dropped && reconnects_.load() == 0) {
        reconnects_.store(1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
      }
    }
  }

  const int port_;
  std::atomic<std::uint8_t> answer_;
  const Clock::time_point dropAt_;
  const bool spin_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::mutex linesMutex_;  // guards lines_ and arrivals_
  std::vector<std::string> lines_;
  std::vector<Clock::time_point> arrivals_;
  std::thread thread_;
};

}  // namespace testcomm
