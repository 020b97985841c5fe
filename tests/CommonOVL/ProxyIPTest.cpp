// The redirector choice: round robin from the clock, the settings' form,
// and the back-off after failures.
#include <gtest/gtest.h>

#include "CommonOVL/ProxyIP.h"
#include "tests/CommonOVL/ProxyTestSupport.h"
#include "tests/support/FakeRedirector.h"

namespace {

using proxytest::Address;

TEST(ProxyIPTest, SettingsGiveFallbackAndHostAndAColonlessSettingKeepsTheDefaults) {
  const struct {
    const char* setting;
    bool parsed;
    const char* fallback;
    const char* host;
  } cases[] = {
      {"10.1.2.3:80;red.example:443", true, "10.1.2.3", "red.example"},
      {"bogus:80;other.example:1", true, "255.255.255.255", "other.example"},
      {"10.1.2.3:80", true, "10.1.2.3", "default"},
      {"DC", false, "0.0.0.0", "default"},
  };
  for (const auto& c : cases) {
    std::uint32_t fallback = 0;
    std::string host = "default";
    EXPECT_EQ(ParseRedirectorSetting(c.setting, fallback, host), c.parsed) << c.setting;
    EXPECT_EQ(fallback, Address(c.fallback)) << c.setting;
    EXPECT_EQ(host, c.host) << c.setting;
  }
}

TEST(ProxyIPTest, ChoicesGoRoundFromTheClockAndResolveEachNameOnce) {
  proxytest::ProxyHome home(443);
  int resolved = 0;
  ProxyIP ip(ConfigFile(), [&](const std::string& host) {
    ++resolved;
    return proxytest::ProxyHome::Resolve(host);
  }, 4);  // 4 mod 3: entry 1 first
  EXPECT_EQ(ip.SelectRedirector(0).address, Address("127.0.0.2"));
  EXPECT_EQ(ip.SelectRedirector(0).address, Address("127.0.0.3"));
  EXPECT_EQ(ip.SelectRedirector(0).address, Address("127.0.0.1"));
  EXPECT_EQ(ip.SelectRedirector(0).address, Address("127.0.0.2"));
  EXPECT_EQ(resolved, 3);
}

TEST(ProxyIPTest, UnresolvableNameUsesItsFallbackAndTheEntryIsCarriedWithIt) {
  proxytest::ProxyHome home(443);
  ProxyIP ip(ConfigFile(), [](const std::string&) { return 0u; }, 0);
  const RedirectorChoice first = ip.SelectRedirector(0);
  EXPECT_EQ(first.address, Address("10.9.9.1"));
  EXPECT_EQ(first.entry, 0);
  ip.ReportFailure(first);
  EXPECT_EQ(ip.Countdown(0), 20);
  EXPECT_EQ(ip.Countdown(1), 0);
}

// The first failure skips entry 0 for 20 visits and the second for 40. A success then clears the
// countdown and records the entry's address as the last good one.
TEST(ProxyIPTest, FailuresSkipAnEntryForTwentyThenFortyVisits) {
  proxytest::ProxyHome home(443);
  ProxyIP ip(ConfigFile(), proxytest::ProxyHome::Resolve, 0);
  const RedirectorChoice bad = ip.SelectRedirector(0);  // entry 0
  ip.ReportFailure(bad);
  // Entry 0 comes up every third choice; it is skipped on its next 20 visits.
  auto visitsUntilChosen = [&] {
    int visits = 0;
    for (int choice = 0; choice < 200; ++choice) {
      const RedirectorChoice c = ip.SelectRedirector(0);
      if (c.entry == 0) return visits;
      if (c.entry == 2) ++visits;  // entry 0 was visited (and skipped) right before
    }
    // If entry 0 is never chosen within 200 choices, -1 is returned, which fails both
    // expectations.
    return -1;
  };
  // Entries 1 and 2 are chosen here, so the round is back at entry 0 when the counting starts.
  ip.SelectRedirector(0);
  ip.SelectRedirector(0);  // back at entry 0
  EXPECT_EQ(visitsUntilChosen(), 20);
  ip.ReportFailure(bad);
  ip.SelectRedirector(0);
  ip.SelectRedirector(0);
  EXPECT_EQ(visitsUntilChosen(), 40);
  ip.ReportSuccess(bad);
  EXPECT_EQ(ip.Countdown(0), 0);
  EXPECT_EQ(ip.GetLastGoodIP(), bad.address);
}

TEST(ProxyIPTest, WithEveryEntryBackedOffAConnectFindsNoneAndTheBackOffStartsOver) {
  testsupport::FakeRedirector redirector;
  proxytest::ProxyHome home(redirector.Port());
  ProxyEnvironment env;
  env.resolver = proxytest::ProxyHome::Resolve;
  env.timings = proxytest::ShortTimings();
  ProxyProtocol proxy(testsupport::PatternInstallSettings().proxyKey, env);
  // Address 0 with entries 0 to 2 backs off all three redirectors.
  for (int i = 0; i < 3; ++i) proxy.IP().ReportFailure({0, i});
  proxytest::Socket socket;
  // With no entry left to try, Connect returns -2001 without sending anything. All countdowns are
  // cleared to 0, so the next connect can try every entry again.
  EXPECT_EQ(proxy.Connect(socket.fd, RedirectorMarker(), kProxyLinkPortFirst), -2001);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(proxy.IP().Countdown(i), 0);
  EXPECT_EQ(redirector.RequestCount(), 0u);
}

// A failure reported by address alone (the session's target) clears the
// last good address and backs off the entry that address was chosen from.
TEST(ProxyIPTest, FailureOnTheLastGoodAddressClearsItAndBacksOffItsOwnEntry) {
  proxytest::ProxyHome home(443);
  ProxyIP ip(ConfigFile(), [](const std::string&) { return 0u; }, 1);
  const RedirectorChoice chosen = ip.SelectRedirector(0);  // entry 1
  ip.ReportSuccess(chosen);
  // Entry -1 makes this a report by address only; the proxy has to find the entry the address was
  // chosen from.
  ip.ReportFailure({chosen.address, -1});
  EXPECT_EQ(ip.GetLastGoodIP(), 0u);
  EXPECT_EQ(ip.Countdown(1), 20);
  EXPECT_EQ(ip.Countdown(0), 0);
}

}  // namespace
