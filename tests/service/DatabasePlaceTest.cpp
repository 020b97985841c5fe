/*
 * Tests how the service decides whether its database server is this machine. ServerIsThisMachine
 * is checked against loopback names and addresses, ports, case and host-name forms.
 * StoredDatabasePlace is checked against connection parameters saved under a temporary home.
 */
#include "service/DatabasePlace.h"

#include <gtest/gtest.h>

#include "data/DBConnectParams.h"
#include "foundation/ConfigFile.h"
#include "foundation/Utf16.h"
#include "platform/MachineProtect.h"
#include "platform/RegistryStore.h"
#include "tests/support/TempHome.h"

namespace {

// The servers INSTALL takes for this machine's own: they decide whether the
// unit waits for the local database server.
TEST(DatabasePlaceTest, ServersOfThisMachine) {
  const struct {
    const char* server;
    const char* hostName;
    bool local;
  } cases[] = {
      {"localhost", "rx1", true},
      {"LocalHost:5433", "rx1", true},
      {"127.0.0.1", "rx1", true},
      {"127.1.2.3:5432", "rx1", true},
      {"::1", "rx1", true},
      {"[::1]:5433", "rx1", true},
      {"rx1", "rx1", true},
      {"RX1:5432", "rx1.example.org", true},
      {"rx1.example.org", "rx1", true},
      {"rx1.example.org", "rx1.example.org", true},
      {"rx1.other.org", "rx1.example.org", false},
      {"db1", "rx1", false},
      {"10.0.0.5", "rx1", false},
      {"128.0.0.1", "rx1", false},
      {"localhost.evil.org", "rx1", false},
      {"rx", "rx1", false},
      {"", "rx1", false},
      {"db1", "", false},
  };
  // For example, "RX1:5432" on host "rx1.example.org" is local: the port is dropped, case does not
  // matter and the first host label matches. "rx" is not a prefix match, and an empty server or
  // host name is never local.
  for (const auto& c : cases) {
    EXPECT_EQ(ServerIsThisMachine(c.server, c.hostName), c.local)
        << c.server << " on " << c.hostName;
  }
}

// The place comes from the stored connection parameters' primary and
// failover servers; nothing stored is told apart from another machine.
TEST(DatabasePlaceTest, StoredServersDecide) {
  // A fresh TempHome has no stored parameters, which gives kNotStored before anything is saved.
  testsupport::TempHome home;
  EXPECT_EQ(StoredDatabasePlace(), DatabasePlace::kNotStored);
  // The machine key and the product registry key are set up before the first SaveDBParams.
  ASSERT_TRUE(platform::CreateMachineKey());
  ASSERT_TRUE(platform::RegistryStore().CreateKey(platform::RegistryHive::kLocalMachine,
                                                  ConfigFile::GetProductRegKey()));
  const struct {
    const char16_t *primary, *failover;
    DatabasePlace place;
  } cases[] = {
      {u"localhost", u"", DatabasePlace::kThisMachine},
      {u"db1.example.org:5433", u"", DatabasePlace::kElsewhere},
      {u"db1.example.org", u"127.0.0.1:5433", DatabasePlace::kThisMachine},
      {u"", u"", DatabasePlace::kNotStored},
  };
  // Each case saves over the one before, so a local failover alone makes the place this machine,
  // and both servers empty read back as not stored.
  for (const auto& c : cases) {
    DBConnectParams params;
    // copy writes no terminator; kFieldSize - 1 leaves room for one.
    std::u16string(c.primary).copy(params.dataSource, DBConnectParams::kFieldSize - 1);
    std::u16string(c.failover).copy(params.failoverPartner, DBConnectParams::kFieldSize - 1);
    std::u16string(u"PCZarn").copy(params.dsn, DBConnectParams::kFieldSize - 1);
    ASSERT_TRUE(SaveDBParams(params));
    EXPECT_EQ(StoredDatabasePlace(), c.place) << ToUtf8(c.primary) << "," << ToUtf8(c.failover);
  }
}

}  // namespace
