#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommonOVL/Proxy.h"
#include "tests/CommonOVL/ProxyTestSupport.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FakeRedirector.h"

// The network service behind the fake redirector: it reads each request
// link packet and answers as the test says, and keeps what it was sent.
namespace netsvctest {

inline std::uint16_t BE16(const std::vector<std::uint8_t>& v, std::size_t at) {
  return static_cast<std::uint16_t>(v.at(at) << 8 | v.at(at + 1));
}

// A request link packet as the service received it.
struct LinkRequestSeen {
  std::uint16_t type = 0, city = 0, csid = 0, account = 0, sequence = 0;
  std::vector<std::uint8_t> body;
};

// An answer packet: the header names `city`, `csid`, `account`.
inline std::vector<std::uint8_t> AnswerPacket(std::uint16_t type, std::uint16_t city,
                                              std::uint16_t csid, std::uint16_t account,
                                              const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                                 static_cast<std::uint8_t>(city >> 8), static_cast<std::uint8_t>(city),
                                 static_cast<std::uint8_t>(csid >> 8), static_cast<std::uint8_t>(csid),
                                 static_cast<std::uint8_t>(account >> 8), static_cast<std::uint8_t>(account),
                                 0, 1,
                                 static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

class FakeService {
 public:
  // What to answer a request: a reply (mode, payload); the default is a
  // plain acceptance without answer packet.
  using Answer = std::function<testsupport::ConnectReply(const LinkRequestSeen&)>;

  explicit FakeService(testsupport::FakeRedirector& redirector) {
    redirector.SetScript([this](const testsupport::ConnectRequest& request) {
      LinkRequestSeen seen;
      const std::vector<std::uint8_t>& p = request.payload;
      if (p.size() >= 12) {
        seen.type = BE16(p, 0);
        seen.city = BE16(p, 2);
        seen.csid = BE16(p, 4);
        seen.account = BE16(p, 6);
        seen.sequence = BE16(p, 8);
        seen.body.assign(p.begin() + 12, p.end());
      }
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        answer = answer_;
      }
      return answer ? answer(seen) : testsupport::ConnectReply{};
    });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  void SetAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<LinkRequestSeen> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<LinkRequestSeen> SeenOfType(std::uint16_t type) const {
    std::vector<LinkRequestSeen> out;
    for (const LinkRequestSeen& s : Seen()) {
      if (s.type == type) out.push_back(s);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LinkRequestSeen> seen_;
  Answer answer_;
};

// A kind-3 reply carrying `packet` to the link.
inline testsupport::ConnectReply LinkAnswer(std::vector<std::uint8_t> packet) {
  testsupport::ConnectReply reply;
  reply.replyKind = 3;
  reply.payload = std::move(packet);
  return reply;
}

// A proxy for a test, with short waits and every redirector at the fake
// one; the test claims it as gpProxyProtocol.
class TestProxy {
 public:
  explicit TestProxy(int replyMs = 200, int sendMs = proxytest::ShortTimings().sendMs) {
    ProxyEnvironment env;
    env.resolver = [](const std::string&) { return proxytest::Address("127.0.0.1"); };
    env.clockSetter = &setter_;
    env.timings = proxytest::ShortTimings();
    env.timings.replyMs = replyMs;
    env.timings.sendMs = sendMs;
    proxy_ = std::make_unique<ProxyProtocol>(testsupport::PatternInstallSettings().proxyKey, env);
  }
  ProxyProtocol* Get() { return proxy_.get(); }

 private:
  proxytest::FakeClockSetter setter_;
  std::unique_ptr<ProxyProtocol> proxy_;
};

}  // namespace netsvctest
