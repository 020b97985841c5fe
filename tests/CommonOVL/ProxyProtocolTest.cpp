// The proxy against a fake redirector on loopback: the connect request on
// the wire, each failure reply and its code, the clock rule, and the data
// frames of a session.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "CommonOVL/Proxy.h"
#include "foundation/Crc16.h"
#include "foundation/Trace.h"
#include "platform/SteadyClock.h"
#include "platform/WakeFd.h"
#include "tests/CommonOVL/ProxyTestSupport.h"
#include "tests/support/FakeRedirector.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

using proxytest::Address;
using testsupport::ConnectReply;
using testsupport::ReplyMode;

// Every redirector name leads to the fake redirector.
std::uint32_t ResolveToFake(const std::string&) { return Address("127.0.0.1"); }

// Each test gets a fake redirector on loopback and a program folder whose web port is that fake's
// port. Trace lines are captured into lines_. The proxy uses the short timings, the fake clock
// setter and a resolver that sends every name to the fake.
class ProxyProtocolTest : public ::testing::Test {
 protected:
  ProxyProtocolTest() : home_(redirector_.Port()) {
    trace_.SetWindow(true, &lines_);
    NewProxy();
  }
  // Replacing the proxy drops its back-off and its last good address. Passing steadyClock_ makes
  // the proxy's waits end only when a test advances that clock.
  void NewProxy(platform::SteadyClock& steadyClock = platform::RealSteadyClock()) {
    ProxyEnvironment env;
    env.resolver = ResolveToFake;
    env.steadyClock = &steadyClock;
    env.clockSetter = &setter_;
    env.timings = proxytest::ShortTimings();
    proxy_ = std::make_unique<ProxyProtocol>(testsupport::PatternInstallSettings().proxyKey, env);
  }
  // The body runs before the members are destroyed. lines_ is destroyed before trace_, so
  // detaching the window here keeps trace_ from pointing at a gone lines_.
  ~ProxyProtocolTest() override { trace_.SetWindow(false, nullptr); }

  // Each call uses a fresh TCP socket that is closed on return, so a test can connect as often as
  // it needs.
  int ConnectTo(std::uint32_t address, std::uint16_t port, ProxyExchange* exchange = nullptr) {
    proxytest::Socket socket;
    return proxy_->Connect(socket.fd, address, port, exchange);
  }

  // Declared before home_, so the fake's port already exists when home_ is built in the
  // initializer list.
  testsupport::FakeRedirector redirector_;
  proxytest::ProxyHome home_;
  clsTrace trace_;
  testsupport::TraceLines lines_;
  proxytest::FakeClockSetter setter_;
  // Drives the proxy only when a test passes it to NewProxy; otherwise the proxy uses the real
  // steady clock.
  platform::ManualSteadyClock steadyClock_;  // the proxy's, where a test gives it
  std::unique_ptr<ProxyProtocol> proxy_;
};

TEST(ProxyPortTableTest, BuiltInPortsAndRangesDecideProxyingAndCipher) {
  const struct {
    std::uint16_t port;
    bool proxied;
  } cases[] = {{20, false},    {21, false},    {23, false},    {68, false},   {7776, false},
               {7780, false},  {80, true},     {1, true},      {6001, true},  {6256, true},
               {6257, false},  {40568, true},  {40569, true},  {40823, true}, {40824, false},
               {44768, true},  {kProxySessionPort, true},      {443, false},  {0, false}};
  // Every port is expected to get the same answer for proxying and for enciphering. The ranges
  // 6001..6256 and 40568..40823 are in, the port just past each range is out, and 443 and 0 are
  // out.
  for (const auto& c : cases) {
    EXPECT_EQ(IsProxiedPort(c.port), c.proxied) << c.port;
    EXPECT_EQ(IsEncipheredPort(c.port), c.proxied) << c.port;
  }
}

// An empty payload for port 1: 30 plain bytes pad to 32, so the length
// field is 6 + 32 and the pad field 0x40 + 2; port 1 travels as 0.
TEST_F(ProxyProtocolTest, ConnectRequestOnTheWireIsEncipheredWithItsPadAndCrc) {
  // Appends identity settings to the ini before connecting. The checks below expect identity words
  // 0x1a2, 0x33 and 0xb7, the last one even though the CSID_ text ends in "x".
  testsupport::WriteFile(home_.Home().Home() + "ZarnPC.ini",
                         testsupport::ReadFile(home_.Home().Home() + "ZarnPC.ini") +
                             "SERVICETYPE_=1a2\r\nSUBID_=0033\r\nCSID_=00b7x\r\n");
  ASSERT_EQ(ConnectTo(RedirectorMarker(), 1), 0);
  ASSERT_EQ(redirector_.RequestCount(), 1u);
  const testsupport::ConnectRequest r = redirector_.Requests()[0];
  EXPECT_EQ(std::string(r.raw.begin(), r.raw.begin() + 6), "CBKPPR");
  EXPECT_EQ(r.kind, 0x4005);
  // Length 38 is 6 plus the 32 padded bytes, so the whole request is the 14-byte header plus 38,
  // as the size check below expects.
  EXPECT_EQ(r.length, 38);
  EXPECT_EQ(r.pad, 0x42);
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(r.raw.size(), 14u + 38u);
  EXPECT_TRUE(r.crcOk);
  ASSERT_EQ(r.plain.size(), 30u);
  // The plain MAC, then the constant, the version 2.0.55 and no payload.
  EXPECT_EQ(r.raw[14], 0x0a);
  EXPECT_EQ(r.raw[19], 0x0f);
  EXPECT_EQ(r.plain[10] | r.plain[11] << 8, 0xFFFF);
  EXPECT_EQ(r.identity[0], 0x1a2);
  EXPECT_EQ(r.identity[1], 0x33);
  EXPECT_EQ(r.identity[2], 0xb7);
  // plain[18] is expected to be 3, the same value CipherType() returns after the exchange. The
  // words at 20, 22 and 24 carry 2, 0 and 55.
  EXPECT_EQ(r.plain[18], 3);
  EXPECT_EQ(r.plain[20], 2);
  EXPECT_EQ(r.plain[22], 0);
  EXPECT_EQ(r.plain[24], 55);
  EXPECT_EQ(r.plain[26] | r.plain[27] << 8, 0);
  EXPECT_EQ(proxy_->CipherType(), 3);
}

// Without CSID_ in the ini, every identity word is expected to be 0xFFFF.
TEST_F(ProxyProtocolTest, IdentityWordsAreAllFFFFWhileCsidIsUnset) {
  ASSERT_EQ(ConnectTo(RedirectorMarker(), kProxySessionPort), 0);
  const testsupport::ConnectRequest r = redirector_.Requests().at(0);
  for (std::uint16_t word : r.identity) EXPECT_EQ(word, 0xFFFF);
}

// The session goes to the last good redirector itself, on the web port,
// naming the session port and carrying no payload.
TEST_F(ProxyProtocolTest, SessionConnectToTheLastGoodAddressNamesTheSessionPort) {
  ASSERT_EQ(ConnectTo(RedirectorMarker(), kProxyLinkPortFirst), 0);
  const std::uint32_t good = proxy_->IP().GetLastGoodIP();
  ASSERT_EQ(good, Address("127.0.0.1"));
  ASSERT_EQ(ConnectTo(good, kProxySessionPort), 0);
  const testsupport::ConnectRequest r = redirector_.Requests().at(1);
  // The mask drops the top four bits of the kind, so only the low part has to equal 5.
  EXPECT_EQ(r.kind & 0x0FFF, 5);
  EXPECT_EQ(r.port, kProxySessionPort);
  EXPECT_TRUE(r.payload.empty());
  EXPECT_TRUE(r.crcOk);
}

TEST_F(ProxyProtocolTest, LinkPortCarriesThePayloadAndAKindThreeReplyHandsBackTheBlock) {
  const std::uint8_t packet[] = {0x00, 0x03, 0x12, 0x34};
  // The scripted reply echoes the request payload and appends 0x99. The handed-back block is
  // therefore 4 + 1 = 5 bytes, with the added byte at index 4.
  redirector_.SetScript([](const testsupport::ConnectRequest& request) {
    ConnectReply reply;
    reply.replyKind = 3;
    reply.payload = request.payload;
    reply.payload.push_back(0x99);
    return reply;
  });
  ProxyExchange exchange;
  exchange.payload = packet;
  exchange.payloadLength = sizeof packet;
  ASSERT_EQ(ConnectTo(RedirectorMarker(), kProxyLinkPortFirst, &exchange), 0);
  EXPECT_EQ(redirector_.Requests().at(0).payload,
            std::vector<std::uint8_t>(packet, packet + sizeof packet));
  ASSERT_TRUE(exchange.replied);
  EXPECT_EQ(exchange.reply.port, kProxyLinkPortFirst);
  ASSERT_EQ(exchange.reply.length, 5);
  EXPECT_EQ(exchange.reply.payload[4], 0x99);
}

// Only kPortReached counts as reaching the redirector. Its -2010 still records the fake as last
// good, while every other failure leaves the address at 0.
TEST_F(ProxyProtocolTest, EachFailureReplyGivesItsCode) {
  const struct {
    ReplyMode mode;
    int expected;
    bool reached;  // counted as a success of the redirector
  } cases[] = {
      {ReplyMode::kBadMagic, -1, false},        {ReplyMode::kRefused, -2006, false},
      {ReplyMode::kBadCrc, -2004, false},       {ReplyMode::kPortReached, -2010, true},
      {ReplyMode::kCloseMidReply, -2011, false}, {ReplyMode::kLyingPayloadLength, -1, false},
  };
  for (const auto& c : cases) {
    // Capturing c by reference is fine, because the script only runs during this iteration's
    // ConnectTo.
    redirector_.SetScript([&](const testsupport::ConnectRequest&) {
      ConnectReply reply;
      reply.mode = c.mode;
      return reply;
    });
    NewProxy();  // no back-off left over from the case before
    EXPECT_EQ(ConnectTo(Address("127.0.0.1"), kProxyLinkPortFirst), c.expected)
        << static_cast<int>(c.mode);
    EXPECT_EQ(proxy_->IP().GetLastGoodIP() != 0, c.reached) << static_cast<int>(c.mode);
  }
  // The kLyingPayloadLength case is expected to leave this trace line.
  EXPECT_GT(lines_.Count("Proxy: reply payload length 300 does not fit"), 0);
}

// A redirector that takes the request and never answers fails the exchange
// once the proxy's clock is past the wait for the reply's first byte.
TEST_F(ProxyProtocolTest, SilentRedirectorIsNoReplyAtTheReplyTimeOut) {
  // Set on the redirector's thread and read in the wait loop, hence atomic.
  std::atomic<bool> requested{false};
  redirector_.SetScript([&](const testsupport::ConnectRequest&) {
    requested = true;
    ConnectReply reply;
    reply.mode = ReplyMode::kSilent;
    return reply;
  });
  NewProxy(steadyClock_);
  // Starts at 1, a value none of these exchanges returns, so the loop can tell when the thread has
  // finished.
  std::atomic<int> result{1};
  std::thread exchange([&] { result = ConnectTo(Address("127.0.0.1"), kProxyLinkPortFirst); });
  // Once the request is in, the proxy's only wait is the one for the reply:
  // the clock moves past it whenever that wait is seen, until it ended.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    // Advancing only after the request is in and while the proxy waits keeps the clock from
    // expiring the connect or send waits. Those would end the exchange with a different code.
    if (requested.load() && steadyClock_.Waiting() > 0) {
      steadyClock_.Advance(std::chrono::milliseconds(proxytest::ShortTimings().replyMs));
    }
    return result.load() != 1;
  }));
  exchange.join();
  // -2007 is the no-reply code, and the silence counts as a failure, so no last good address is
  // set.
  EXPECT_EQ(result.load(), -2007);
  EXPECT_EQ(proxy_->IP().GetLastGoodIP(), 0u);
}

// An exchange that its cancel descriptor ends (the caller's stop) while
// the redirector has not answered yet is no failure of the redirector: the
// last good one stays.
TEST_F(ProxyProtocolTest, CancelledExchangeLeavesTheLastGoodRedirector) {
  ASSERT_EQ(ConnectTo(RedirectorMarker(), kProxyLinkPortFirst), 0);
  const std::uint32_t good = proxy_->IP().GetLastGoodIP();
  ASSERT_NE(good, 0u);
  redirector_.SetScript([](const testsupport::ConnectRequest&) {
    ConnectReply reply;
    reply.mode = ReplyMode::kSilent;
    return reply;
  });
  // The new proxy has forgotten the last good address, so ReportSuccess puts it back before the
  // check.
  NewProxy(steadyClock_);  // the reply's wait ends only by the clock, which stays
  proxy_->IP().ReportSuccess({good, 0});
  platform::WakeFd cancel;
  ProxyExchange exchange;
  exchange.cancelFd = cancel.Fd();
  std::atomic<int> result{1};
  std::thread connect([&] { result = ConnectTo(good, kProxySessionPort, &exchange); });
  // Two requests means the first ConnectTo plus this one. Cancelling only then puts the stop
  // inside the wait for the reply.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return redirector_.RequestCount() == 2; }));
  cancel.Set();
  connect.join();
  // The cancel gives -1, yet the last good address is unchanged.
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(proxy_->IP().GetLastGoodIP(), good);
}

TEST_F(ProxyProtocolTest, UnreachableRedirectorIsAFailureThatStartsItsBackOff) {
  // 127.0.0.2 has no listener: the connect is refused.
  EXPECT_EQ(ConnectTo(Address("127.0.0.2"), kProxyLinkPortFirst), -1);
  EXPECT_EQ(proxy_->IP().GetLastGoodIP(), 0u);
}

TEST_F(ProxyProtocolTest, ClockIsSetOnlyWhenTheReplyIsMoreThanNineSecondsAway) {
  const struct {
    int offset;
    bool set;
  } cases[] = {{0, false}, {-5, false}, {5, false}, {9, false}, {12, true}, {-12, true}};
  // One proxy serves every case; only the scripted offset and the setter's call count are reset
  // each time.
  for (const auto& c : cases) {
    redirector_.SetScript([&](const testsupport::ConnectRequest&) {
      ConnectReply reply;
      reply.clockOffsetSeconds = c.offset;
      return reply;
    });
    setter_.calls = 0;
    ASSERT_EQ(ConnectTo(Address("127.0.0.1"), kProxyLinkPortFirst), 0) << c.offset;
    EXPECT_EQ(setter_.calls, c.set ? 1 : 0) << c.offset;
    // The time that was set must lie within 3 seconds of now plus the offset, which allows for the
    // time the exchange takes.
    if (c.set) {
      const auto expected = std::chrono::system_clock::now() + std::chrono::seconds(c.offset);
      EXPECT_LT(std::chrono::abs(setter_.last - expected), std::chrono::seconds(3));
    }
  }
  EXPECT_GT(lines_.Count("s off the service's"), 0);
}

TEST_F(ProxyProtocolTest, AClockThatCannotBeSetIsTracedAndTheExchangeStillSucceeds) {
  // The setter now returns EPERM. The call still happens once, the error is traced, and Connect
  // still returns 0.
  setter_.error = EPERM;
  redirector_.SetScript([](const testsupport::ConnectRequest&) {
    ConnectReply reply;
    reply.clockOffsetSeconds = 60;
    return reply;
  });
  EXPECT_EQ(ConnectTo(Address("127.0.0.1"), kProxyLinkPortFirst), 0);
  EXPECT_EQ(setter_.calls, 1);
  EXPECT_EQ(lines_.Count("Proxy:SetTimeError 1"), 1);
}

// Absolute seconds decide, so a second across a minute (or a day) is not
// "off", while ten seconds within one minute are.
TEST(ProxyClockTest, ClockOffComparesAbsoluteTimes) {
  proxytest::ProxyHome home(443);
  // The manual clock stands at 23:59:59 on the year's last day. Each stamp is two-digit year,
  // month, day, hour, minute and second. 00:00:08 of the next year is nine seconds ahead and not
  // off, while 00:00:09 is ten ahead and off. 23:59:50 and 23:59:49 show the same ten-second edge
  // going backward.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  platform::ManualClock clock(std::chrono::system_clock::from_time_t(timegm(&tm)));
  ProxyEnvironment env;
  env.clock = &clock;
  proxytest::FakeClockSetter setter;
  env.clockSetter = &setter;
  ProxyProtocol proxy(testsupport::PatternInstallSettings().proxyKey, env);
  const struct {
    std::uint8_t stamp[6];
    bool off;
  } cases[] = {
      {{24, 12, 31, 23, 59, 59}, false},  {{25, 1, 1, 0, 0, 0}, false},
      {{25, 1, 1, 0, 0, 8}, false},       {{25, 1, 1, 0, 0, 9}, true},
      {{24, 12, 31, 23, 59, 50}, false},  {{24, 12, 31, 23, 59, 49}, true},
      {{24, 12, 31, 23, 58, 59}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy.IsClockOff(c.stamp), c.off)
        << int(c.stamp[3]) << ":" << int(c.stamp[4]) << ":" << int(c.stamp[5]);
  }
}

// A pair of connected sockets, the far end playing the service's side of a
// session.
struct SessionPair {
  // fds[1] plays the service's end, and fds[0] is handed to the proxy.
  SessionPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~SessionPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// Builds a 14-byte header: "CBKPPR", the kind little-endian at bytes 6 and 7, the pad at byte 8,
// and the length little-endian at bytes 10 and 11, with the rest zero. Each payload byte is its
// own index truncated to 8 bits. For example, Frame(1, 0, 5) is 19 bytes with payload values 14 to
// 18.
std::vector<std::uint8_t> Frame(std::uint16_t kind, std::uint16_t pad, std::size_t length) {
  std::vector<std::uint8_t> frame(14 + length, 0);
  std::memcpy(frame.data(), "CBKPPR", 6);
  frame[6] = static_cast<std::uint8_t>(kind);
  frame[7] = static_cast<std::uint8_t>(kind >> 8);
  frame[8] = static_cast<std::uint8_t>(pad);
  frame[10] = static_cast<std::uint8_t>(length);
  frame[11] = static_cast<std::uint8_t>(length >> 8);
  for (std::size_t i = 14; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  return frame;
}

TEST_F(ProxyProtocolTest, RecvSkipsKeepAlivesAndDropsTheTimeStamp) {
  SessionPair pair;
  ASSERT_TRUE(testsupport::SendKeepAliveFrame(pair.fds[1]));
  ASSERT_TRUE(testsupport::SendDataFrame(pair.fds[1], {1, 2, 3}));
  ASSERT_TRUE(testsupport::SendKeepAliveFrame(pair.fds[1]));
  ASSERT_TRUE(testsupport::SendDataFrame(pair.fds[1], {4}));
  std::uint8_t buffer[1500];
  // The keep-alives yield nothing, and the first data frame gives 3 bytes with its stamp removed.
  ASSERT_EQ(proxy_->Recv(pair.fds[0], buffer, sizeof buffer, false), 3);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[2], 3);
  ASSERT_EQ(proxy_->Recv(pair.fds[0], buffer, sizeof buffer, false), 1);
  EXPECT_EQ(buffer[0], 4);
  ::shutdown(pair.fds[1], SHUT_WR);
  // Once the far end shuts its write side, Recv returns 0.
  EXPECT_EQ(proxy_->Recv(pair.fds[0], buffer, sizeof buffer, false), 0);
}

TEST_F(ProxyProtocolTest, RecvRefusesLengthsThatDoNotFit) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> frame;
    std::size_t bufferSize;
  } cases[] = {
      {"above 1460", Frame(1, 0, 1461), 1500},
      {"above the buffer", Frame(1, 0, 100), 64},
      {"shorter than its stamp", Frame(1, 0, 5), 1500},
      {"short enciphered frame", Frame(0x4001, 0x40 + 2, 6), 1500},
      {"enciphered, not whole blocks", Frame(0x4001, 0x40, 20), 1500},
      {"payload on a keep-alive", Frame(2, 0, 8), 1500},
  };
  for (const auto& c : cases) {
    SessionPair pair;
    ASSERT_EQ(::send(pair.fds[1], c.frame.data(), c.frame.size(), 0),
              static_cast<ssize_t>(c.frame.size()));
    std::vector<std::uint8_t> buffer(c.bufferSize);
    EXPECT_EQ(proxy_->Recv(pair.fds[0], buffer.data(), buffer.size(), false), -1) << c.what;
  }
}

TEST_F(ProxyProtocolTest, SendFramesDataWithAStampAndKeepAlivesBare) {
  SessionPair pair;
  const std::uint8_t data[] = {9, 8, 7};
  // A data send returns its payload count of 3, while a keep-alive returns 14, the size of the
  // bare header it wrote.
  EXPECT_EQ(proxy_->Send(pair.fds[0], data, sizeof data, kProxyKindData), 3);
  EXPECT_EQ(proxy_->Send(pair.fds[0], nullptr, 0, kProxyKindKeepAlive), 14);
  std::uint16_t kind = 0;
  std::vector<std::uint8_t> got;
  std::size_t size = 0;
  ASSERT_TRUE(testsupport::ReadFrame(pair.fds[1], kind, got, &size));
  EXPECT_EQ(kind, 1);
  // The data frame is the 14-byte header, the 6-byte stamp and the 3 bytes, 23 in all.
  EXPECT_EQ(size, 14u + 6u + 3u);
  EXPECT_EQ(got, std::vector<std::uint8_t>(data, data + 3));
  ASSERT_TRUE(testsupport::ReadFrame(pair.fds[1], kind, got, &size));
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(size, 14u);
  std::vector<std::uint8_t> tooLong(kProxyMaxData + 1);
  // One byte over kProxyMaxData is refused with -1.
  EXPECT_EQ(proxy_->Send(pair.fds[0], tooLong.data(), tooLong.size(), kProxyKindData), -1);
}

}  // namespace
