/*
 * Tests OdbcInstDsnStore against unixODBC ini files in a folder that ResetOdbcFiles empties for
 * each test. WriteDSN stores a data source as a system or a user entry, and ReadDSNServerInfo
 * reads the server, failover partner and database back into a DsnInfo. The tests also read the
 * files directly to check each line written.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "setup/DsnStore.h"
#include "tests/setup/support/OdbcFiles.h"
#include "tests/support/TempHome.h"

namespace {

// The data-source files of unixODBC in the test process's own folder.
class DsnStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = setuptest::ResetOdbcFiles(); }
  std::string SystemFile() const { return testsupport::ReadFile(dir_ + "odbc.ini"); }
  std::string UserFile() const { return testsupport::ReadFile(dir_ + "user.odbc.ini"); }

  std::string dir_;
  OdbcInstDsnStore store_;
};

// The lines each data source must hold: with a failover host the ports go
// whole into pqopt, never into Port, which the driver cuts to 9 characters;
// every data source bounds a call's wait on a server gone silent.
TEST_F(DsnStoreTest, RoundTripWithAndWithoutFailover) {
  // libpq keepalive and TCP options: probing starts after 5 idle seconds and repeats every 2
  // seconds up to 3 times, and unacknowledged data ends the connection after 10000 milliseconds.
  const std::string silent =
      "keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000";
  // written and read are equal in every case, so a port in server or failover survives the round
  // trip even when it is stored in pqopt. A server given without a port gets 5432 in the pqopt
  // list, and the five-digit pair 54321,54322 is longer than Port could hold.
  struct Case {
    DsnInfo written, read;
    std::vector<std::string> lines, absent;
  } cases[] = {
      {{"db1", "", "PCZarn"}, {"db1", "", "PCZarn"}, {"Servername=db1", "pqopt=" + silent}, {"Port"}},
      {{"db1:5433", "", "PCZarn"}, {"db1:5433", "", "PCZarn"},
       {"Servername=db1", "Port=5433", "pqopt=" + silent}, {}},
      {{"db1:5433", "db2:5433", "Zarn DB"}, {"db1:5433", "db2:5433", "Zarn DB"},
       {"Servername=db1,db2", "pqopt=port=5433,5433 target_session_attrs=read-write " + silent},
       {"Port"}},
      {{"db1", "db2:5434", "PCZarn"}, {"db1", "db2:5434", "PCZarn"},
       {"Servername=db1,db2", "pqopt=port=5432,5434 target_session_attrs=read-write " + silent},
       {"Port"}},
      {{"10.0.0.1:54321", "10.0.0.2:54322", "PCZarn"}, {"10.0.0.1:54321", "10.0.0.2:54322", "PCZarn"},
       {"Servername=10.0.0.1,10.0.0.2",
        "pqopt=port=54321,54322 target_session_attrs=read-write " + silent},
       {"Port"}},
  };
  for (const Case& c : cases) {
    // true writes the system data source, the one SystemFile reads.
    ASSERT_TRUE(store_.WriteDSN(true, "PCZarn", c.written));
    DsnInfo read;
    store_.ReadDSNServerInfo("PCZarn", read);
    EXPECT_EQ(read.server, c.read.server);
    EXPECT_EQ(read.failover, c.read.failover);
    EXPECT_EQ(read.database, c.read.database);
    const std::string file = SystemFile();
    std::vector<std::string> lines = c.lines;
    // Lines every data source holds, whatever its server.
    lines.insert(lines.end(), {"Driver=PostgreSQL Unicode", "CommLog=0", "Debug=0"});
    for (const std::string& line : lines) {
      EXPECT_NE(file.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << file;
    }
    for (const std::string& key : c.absent) {
      EXPECT_EQ(file.find("\n" + key + "="), std::string::npos) << key << " in\n" << file;
    }
    // Matches Password and password alike: no password is written.
    EXPECT_EQ(file.find("assword"), std::string::npos) << file;
  }
}

TEST_F(DsnStoreTest, UserAndSystemDataSourcesAreSeparate) {
  ASSERT_TRUE(store_.WriteDSN(false, "PCZarn", {"userhost", "", "UserDB"}));
  ASSERT_TRUE(store_.WriteDSN(true, "PCZarn", {"syshost", "", "SysDB"}));
  EXPECT_NE(UserFile().find("userhost"), std::string::npos);
  EXPECT_EQ(UserFile().find("syshost"), std::string::npos);
  DsnInfo read;
  // With the name in both files, the read returned the system entry.
  store_.ReadDSNServerInfo("PCZarn", read);
  EXPECT_EQ(read.server, "syshost");
}

TEST_F(DsnStoreTest, EmptyAndZeroValuesAreSkippedOnRead) {
  // A name no other test reads: the driver manager keeps what it read for a
  // moment, and this file is written behind its back.
  testsupport::WriteFile(dir_ + "odbc.ini",
                         "[ZeroValues]\nDriver=PostgreSQL Unicode\nServername=0\nDatabase=\n"
                         "Failover_Partner=mirror1\n");
  // Servername=0 and an empty Database leave the caller's values, while Failover_Partner is read
  // into failover.
  DsnInfo read{"kept", "", "keptdb"};
  store_.ReadDSNServerInfo("ZeroValues", read);
  EXPECT_EQ(read.server, "kept");
  EXPECT_EQ(read.failover, "mirror1");
  EXPECT_EQ(read.database, "keptdb");
  DsnInfo none{"a", "b", "c"};
  // An unknown data source leaves the DsnInfo as it was.
  store_.ReadDSNServerInfo("Missing", none);
  EXPECT_EQ(none.server, "a");
}

TEST_F(DsnStoreTest, UnsafeNamesAndValuesAreRefused) {
  struct Case {
    std::string dsn;
    DsnInfo info;
  } cases[] = {
      {"PC]Zarn", {"db1", "", "PCZarn"}},
      {"PC\nZarn", {"db1", "", "PCZarn"}},
      {"PCZarn", {"db1\n[Other]", "", "PCZarn"}},
      {"PCZarn", {"db1", "db2\r\nDriver=x", "PCZarn"}},
      {"PCZarn", {"db1", "", "PC\nZarn"}},
      {"PCZarn", {"", "", "PCZarn"}},
  };
  // Refused are ']' or a newline in the name, a line break in any value, and an empty server.
  for (const Case& c : cases) {
    EXPECT_FALSE(store_.WriteDSN(true, c.dsn, c.info)) << c.dsn << "/" << c.info.server;
  }
  // No refused write left anything in the file.
  EXPECT_EQ(SystemFile().find("PCZarn"), std::string::npos);
}

}  // namespace
