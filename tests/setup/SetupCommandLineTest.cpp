/*
 * Tests how command-line arguments become SetupOptions and then a SetupRequest, how those options'
 * names are written into a DBConnectParams record, and how the console UI picks passwords and
 * prints messages. Each case in the first table either names the exact error ParseSetupOptions
 * reports, or the server, admin and failover it must yield, which are then traced into the request
 * MakeSetupRequest builds.
 */
#include "setup/SetupCommandLine.h"

#include <sstream>

#include <gtest/gtest.h>

#include "foundation/Utf16.h"

namespace {

TEST(SetupCommandLineTest, ArgumentsAndWhatTheyAskFor) {
  const struct {
    std::vector<std::string> args;
    const char* error;  // nullptr: accepted
    std::string server, admin, failover;
  } cases[] = {
      {{}, nullptr, "localhost", "", ""},
      {{"--server=localhost:5433", "--database=RxDb", "--login=rx", "--dsn=Rx"}, nullptr,
       "localhost:5433", "", ""},
      {{"--server=db1:5432", "--admin=postgres"}, nullptr, "db1:5432", "postgres", ""},
      {{"--admin=dba", "--failover=db2", "--failover-admin=dba2"}, nullptr, "localhost", "dba",
       "db2"},
      {{"--server=db1"}, "a server other than this machine's own (localhost) needs --admin",
       "", "", ""},
      {{"--failover=db2"}, "--failover and --failover-admin go together", "", "", ""},
      {{"--failover-admin=x"}, "--failover and --failover-admin go together", "", "", ""},
      {{"--server="}, "no value in --server=", "", "", ""},
      {{"--password=secret"}, "unknown argument: --password=secret", "", "", ""},
      {{"server=db1"}, "unknown argument: server=db1", "", "", ""},
      {{"--admin"}, "unknown argument: --admin", "", "", ""},
  };
  // The table shows bare keys, keys without "--" and a --password option all refused, and that a
  // server other than localhost needs --admin.
  for (const auto& c : cases) {
    SetupOptions options;
    std::string error;
    const bool parsed = ParseSetupOptions(c.args, options, error);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.error != nullptr) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(options.server, c.server);
    // No --admin means a local-admin request logging in as postgres with an empty password;
    // --admin uses that login and the given password, while the mirror password is passed through
    // in every case.
    const SetupRequest request = MakeSetupRequest(options, "Adm;n", "M1rror");
    EXPECT_EQ(request.server, c.server);
    EXPECT_EQ(request.localAdmin, c.admin.empty());
    EXPECT_EQ(request.login, c.admin.empty() ? "postgres" : c.admin);
    EXPECT_EQ(request.password, c.admin.empty() ? "" : "Adm;n");
    EXPECT_EQ(request.mirrorServer, c.failover);
    EXPECT_EQ(request.createMirror, !c.failover.empty());
    EXPECT_EQ(request.mirrorPassword, "M1rror");
    // Every accepted case asks for both the data source and the database.
    EXPECT_TRUE(request.dsn && request.createDatabase);
  }
}

TEST(SetupCommandLineTest, NamesGoIntoTheRecordOnlyWhenGiven) {
  DBConnectParams record;
  std::u16string(u"PCZarn").copy(record.initialCatalog, 63);
  std::u16string(u"OrvalinkApp").copy(record.userId, 63);
  SetupOptions options;
  options.login = "rx_login";
  // Only the login was given, so only the user id changes and the catalog keeps its value.
  ASSERT_TRUE(ApplySetupNames(options, record));
  EXPECT_EQ(std::u16string(record.initialCatalog), u"PCZarn");
  EXPECT_EQ(std::u16string(record.userId), u"rx_login");
  // A dsn of 64 characters must be refused.
  options.dsn = std::string(64, 'd');
  EXPECT_FALSE(ApplySetupNames(options, record));
}

// A new installation's receiver password is a fresh random one, never the
// shipped default it is offered; messages are lines.
TEST(SetupCommandLineTest, ConsoleTakesAFreshRandomPassword) {
  std::ostringstream out;
  ConsoleSetupUi ui(out);
  std::u16string first = u"QuillorBest", second = u"QuillorBest";
  ASSERT_TRUE(ui.AskApplicationPassword(first));
  ASSERT_TRUE(ui.AskApplicationPassword(second));
  // Each answer is 36 uppercase hexadecimal characters, and two calls differ, so the offered text
  // is replaced.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(ToUtf8(first).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(first, second);
  ui.ShowMessage(u"SQLSetup Complete.");
  // ShowMessage writes the text followed by one newline.
  EXPECT_EQ(out.str(), "SQLSetup Complete.\n");
}

}  // namespace
