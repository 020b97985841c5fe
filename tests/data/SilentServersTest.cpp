/*
 * Tests how candidate database servers are ordered after failed connects. NoteSilent marks a
 * server name at a given time and NoteAnswered clears the mark. Order returns indices into the
 * given list, with servers marked within kWhile moved to the end. TryNow lets a marked server be
 * tried again only once per kRetryAfter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "data/SilentServers.h"

namespace {

using std::chrono::seconds;
const std::vector<std::string> kServers = {"primary:5432", "standby:5432", "third:5432"};
// A fixed starting point; each case's time is an offset from it.
const SilentServers::Clock::time_point kStart{seconds(1000)};

TEST(SilentServersTest, ASilentServerIsTriedLastForAWhile) {
  struct Case {
    const char* what;
    std::vector<std::string> silent;  // noted silent at kStart
    std::vector<std::string> answered;  // then noted answering
    SilentServers::Clock::duration later;
    std::vector<std::size_t> order;
  } cases[] = {
      {"none silent", {}, {}, seconds(0), {0, 1, 2}},
      {"the primary silent", {"primary:5432"}, {}, seconds(1), {1, 2, 0}},
      {"still, just before the while ends", {"primary:5432"}, {}, SilentServers::kWhile - seconds(1),
       {1, 2, 0}},
      {"after the while", {"primary:5432"}, {}, SilentServers::kWhile, {0, 1, 2}},
      {"answering again", {"primary:5432"}, {"primary:5432"}, seconds(1), {0, 1, 2}},
      {"two silent keep their order", {"standby:5432", "primary:5432"}, {}, seconds(1), {2, 0, 1}},
      {"another server's name", {"primary:5433"}, {}, seconds(1), {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentServers servers;
    for (const std::string& name : c.silent) servers.NoteSilent(name, kStart);
    for (const std::string& name : c.answered) servers.NoteAnswered(name);
    EXPECT_EQ(servers.Order(kServers, kStart + c.later), c.order);
  }
}

TEST(SilentServersTest, FoundSilentAgainStartsTheWhileAgain) {
  SilentServers servers;
  servers.NoteSilent("primary:5432", kStart);
  // Noting the server again at 60 s restarts the while from there, so at kStart + kWhile it is
  // still last.
  servers.NoteSilent("primary:5432", kStart + seconds(60));
  EXPECT_EQ(servers.Order(kServers, kStart + SilentServers::kWhile),
            (std::vector<std::size_t>{1, 2, 0}));
}

// A silent server is tried again once every kRetryAfter, by one connect:
// those beside it pass it over; one not found silent is always tried.
TEST(SilentServersTest, ASilentServerIsTriedAgainOnlyNowAndThen) {
  SilentServers servers;
  servers.NoteSilent("primary:5432", kStart);
  EXPECT_TRUE(servers.TryNow("standby:5432", kStart));
  EXPECT_FALSE(servers.TryNow("primary:5432", kStart + seconds(1)));
  EXPECT_FALSE(servers.TryNow("primary:5432", kStart + SilentServers::kRetryAfter - seconds(1)));
  // At exactly kRetryAfter one try is allowed; that try restarts the wait, so the call a second
  // later is refused.
  EXPECT_TRUE(servers.TryNow("primary:5432", kStart + SilentServers::kRetryAfter));
  EXPECT_FALSE(servers.TryNow("primary:5432", kStart + SilentServers::kRetryAfter + seconds(1)))
      << "the try beside it passes it over";
  servers.NoteAnswered("primary:5432");
  EXPECT_TRUE(servers.TryNow("primary:5432", kStart + SilentServers::kRetryAfter + seconds(1)));
  // Marked at kStart again, it is allowed once kWhile has passed, without waiting for a retry
  // slot.
  servers.NoteSilent("primary:5432", kStart);
  EXPECT_TRUE(servers.TryNow("primary:5432", kStart + SilentServers::kWhile)) << "after the while";
}

}  // namespace
