#pragma once
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "CommonOVL/ProxyProtocol.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/ConfigFile.h"
#include "foundation/Network.h"
#include "tests/CentralStation/support/FakeAdapters.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"

namespace proxytest {

inline std::uint32_t Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// A clock setter that records what it was asked and fails when told to.
class FakeClockSetter final : public platform::ClockSetter {
 public:
  int Set(std::chrono::system_clock::time_point t) override {
    ++calls;
    last = t;
    return error;
  }
  int calls = 0;
  int error = 0;
  std::chrono::system_clock::time_point last;
};

// A program folder whose ini points the web port at `webPort` and the three
// redirectors at host names the resolver maps to 127.0.0.1..3, with the
// cipher key material of the pattern installation and a network helper
// over fake adapters.
class ProxyHome {
 public:
  explicit ProxyHome(int webPort, const std::string& extraIni = "") {
    ConfigFile::SetIniFile("ZarnPC.ini");
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nWEBPORT_=" + std::to_string(webPort) +
                               "\r\nPC_ORVALINK_MAC_=0a0b0c0d0e0f\r\n"
                               "REDIRECTOR_1_1=10.9.9.1:0;red1.test:0\r\n"
                               "REDIRECTOR_1_2=10.9.9.2:0;red2.test:0\r\n"
                               "REDIRECTOR_1_3=10.9.9.3:0;red3.test:0\r\n" +
                               extraIni);
    SetCipherKeyMaterial(testsupport::PatternInstallSettings());
    network_ = std::make_unique<Network>(adapters_);
  }
  ~ProxyHome() { network_.reset(); }

  // red1.test .. red3.test as 127.0.0.1 .. 127.0.0.3; anything else fails.
  static std::uint32_t Resolve(const std::string& host) {
    static const std::map<std::string, std::string> names = {
        {"red1.test", "127.0.0.1"}, {"red2.test", "127.0.0.2"}, {"red3.test", "127.0.0.3"}};
    const auto it = names.find(host);
    return it == names.end() ? 0 : Address(it->second.c_str());
  }

  const testsupport::TempHome& Home() const { return home_; }

 private:
  testsupport::TempHome home_;
  enginetest::FakeAdapters adapters_{{"0a0b0c0d0e0f"}};
  std::unique_ptr<Network> network_;
};

// Short waits, so a silent peer fails a test in milliseconds.
inline ProxyTimings ShortTimings() {
  ProxyTimings t;
  t.connectMs = 2000;
  t.sendMs = 2000;
  t.replyMs = 200;
  t.readMs = 2000;
  return t;
}

// A TCP socket, closed at the end of the scope.
struct Socket {
  Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd;
};

}  // namespace proxytest
