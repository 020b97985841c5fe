#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/RegSite.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/DbRecords.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/HexText.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "tests/CentralStation/support/FakeAdapters.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"

namespace {

using enginetest::FakeAdapters;

constexpr std::uint16_t kDefault = kRegSiteDefaultValue;
constexpr DbId kUntouched{4242};

class RegSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnterpriseMode = 0;
    DirectMode = 0;
    SupervisorFlag = 0;
    SiteId = DbId::None();
    InstallerKeySecured = false;
  }
  void TearDown() override { PData::DeleteQueryMaker(); }
  void WriteIni(const std::string& lines) {
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini", "[NETWORKCFG]\n" + lines);
  }

  testsupport::TempHome home_;
  ConfigMgmt config_{"ZarnPC.ini"};
  testsupport::EngineGlobalsGuard globals_;
};

struct DefaultCase {
  const char* name;
  int enterpriseMode;
  std::uint16_t city, csid, account;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class RegSiteDefaultTest : public RegSiteTest,
                           public ::testing::WithParamInterface<DefaultCase> {};

// A default (never configured) value ends the registration before the
// database or the network is asked: SiteId is left as it was. Without a
// Network a registration that went on would report 1.
TEST_P(RegSiteDefaultTest, DefaultAccountEndsBeforeAnyLookup) {
  const DefaultCase& c = GetParam();
  EnterpriseMode = c.enterpriseMode;
  SiteId = kUntouched;
  EXPECT_EQ(RegSite(c.city, c.csid, c.account, 1, 1), kRegSiteNoAccount);
  EXPECT_EQ(SiteId, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, RegSiteDefaultTest,
    ::testing::Values(DefaultCase{"Account", 0, 0x1234, 0x0C5D, kDefault},
                      DefaultCase{"City", 0, kDefault, 0x0C5D, 0x0001},
                      DefaultCase{"Csid", 1, 0x1234, kDefault, 0x0001},
                      DefaultCase{"EnterpriseAllThree", 2, kDefault, kDefault, kDefault}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) { return info.param.name; });

// Registrations against the test cluster. Each test uses MACs and a city of
// its own, so tests running side by side never meet in the database.
class RegSiteDbTest : public RegSiteTest {
 protected:
  static constexpr std::uint16_t kCsid = 0x0C5D;
  static constexpr std::uint16_t kGroup = 7;

  void SetUp() override {
    RegSiteTest::SetUp();
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    int connected = 0;
    ASSERT_TRUE(PData::TestConnect(connected));
    ASSERT_EQ(connected, 1);
    const dbtest::TestIdentity identity = dbtest::NextIdentity(login_);
    std::snprintf(macPrefix_, sizeof macPrefix_, "0e%08x", identity.number);
    city_ = identity.city;
  }

  std::string Mac(int index) const {
    char text[13];
    std::snprintf(text, sizeof text, "%s%02x", macPrefix_, index);
    return text;
  }
  static std::string AccountText(std::uint16_t account) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", account);
    return text;
  }
  static void PutBigEndian(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
  }

  // A site row of another receiver, active (101) or substitutable (103).
  DbId MakeSite(const std::string& mac, std::uint16_t account, std::uint32_t status) {
    SiteRec site;
    std::snprintf(site.macText, sizeof site.macText, "%s", mac.c_str());
    site.siteType = 101;
    site.siteName[0] = u'x';
    PutBigEndian(site.registration + 2, city_);
    PutBigEndian(site.registration + 4, kCsid);
    PutBigEndian(site.registration + 6, account);
    site.registration[27] = 90;
    DbId id = PData::RegisterSite(site).Value();
    EXPECT_TRUE(id.IsRow());
    if (status != 101) {
      EXPECT_TRUE(PData::UpdateSubscriberStatusByMAC(mac.c_str(), status));
    }
    return id;
  }
  DbId MakeCommunicator(const std::string& mac, std::uint16_t account) {
    std::uint8_t registration[kRegistrationRecSize] = {};
    PutBigEndian(registration + 2, city_);
    PutBigEndian(registration + 4, kCsid);
    PutBigEndian(registration + 6, account);
    registration[kRegistrationSupervisionOffset + 3] = 90;
    DbId id = PData::RegisterSubscriber(mac.c_str(), registration).Value();
    EXPECT_TRUE(id.IsRow());
    return id;
  }
  static DbId IdOf(const std::string& mac) {
    std::uint16_t status = 0;
    const DbResult<DbId> found = PData::FindSubscriberByMAC(mac.c_str(), status);
    return found.Ok() ? found.Value() : DbId::None();
  }
  static SiteInfoRec SiteRow(const std::string& mac) {
    SiteInfoRec info;
    EXPECT_TRUE(PData::GetSiteInfoByMAC(mac.c_str(), info));
    return info;
  }
  static std::string TableKey() {
    KeyTable table{};
    EXPECT_TRUE(CipherKeyTable(table));
    return std::string(reinterpret_cast<const char*>(table.data()) + kKeyTableUpperHalf, 10);
  }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  char macPrefix_[11] = {};
  std::uint16_t city_ = 0;
};

enum class Holder { kSite, kSubstitutableSite, kCommunicator };
struct Row {
  int mac;  // index of the test's MAC
  std::uint16_t account;
  Holder holder;
};
constexpr int kNoSite = -1;   // SiteId stays -1
constexpr int kNewSite = -2;  // a new site row under the chosen MAC

struct DecisionCase {
  const char* name;
  std::vector<Row> rows;      // in the database before the call
  std::vector<int> adapters;  // the PC's adapters by MAC index; the first is chosen
  int enterpriseMode;
  std::uint16_t account;
  int expected;
  int siteRow;  // index into rows of the row SiteId names, or kNoSite / kNewSite
  int macUsed;  // MAC index the site is registered under when the result is 0
  SiteAccountChange change = SiteAccountChange::kRefuse;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class RegSiteDecisionTest : public RegSiteDbTest,
                            public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(RegSiteDecisionTest, FindsOrRegistersTheSite) {
  const DecisionCase& c = GetParam();
  std::vector<DbId> ids;
  for (const Row& row : c.rows) {
    ids.push_back(row.holder == Holder::kCommunicator
                      ? MakeCommunicator(Mac(row.mac), row.account)
                      : MakeSite(Mac(row.mac), row.account,
                                 row.holder == Holder::kSite ? 101 : 103));
  }
  std::vector<std::string> adapterMacs;
  for (int index : c.adapters) adapterMacs.push_back(Mac(index));
  FakeAdapters source(adapterMacs);
  Network network(source);
  EnterpriseMode = c.enterpriseMode;

  ASSERT_EQ(RegSite(city_, kCsid, c.account, 3, kGroup, c.change), c.expected);

  if (c.siteRow >= 0) {
    EXPECT_EQ(SiteId, ids[c.siteRow]);
  } else if (c.siteRow == kNoSite) {
    EXPECT_EQ(SiteId, DbId::None());
  } else {
    EXPECT_TRUE(SiteId.load().IsRow());
    for (DbId id : ids) EXPECT_NE(SiteId, id);
  }
  if (c.expected != kRegSiteRegistered) {
    for (const Row& row : c.rows) {
      if (row.holder == Holder::kCommunicator) continue;
      EXPECT_STREQ(SiteRow(Mac(row.mac)).account, AccountText(row.account).c_str())
          << "a refused registration changed the row of MAC " << row.mac;
    }
    return;
  }
  const std::string mac = Mac(c.macUsed);
  EXPECT_EQ(network.GetAdapterMAC(), mac);
  EXPECT_EQ(IdOf(mac), SiteId);
  SiteInfoRec row = SiteRow(mac);
  EXPECT_EQ(row.siteId, SiteId);
  EXPECT_EQ(row.account, AccountText(c.account));
  EXPECT_EQ(row.secondU16, kGroup);
  EXPECT_STREQ(row.firstText, "receiver-host");
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, RegSiteDecisionTest,
    ::testing::Values(
        DecisionCase{"KnownMacAccountMatches", {{0, 1, Holder::kSite}}, {0}, 0, 1,
                     kRegSiteRegistered, 0, 0},
        // The row of the MAC holds another account: it may be another
        // receiver's on this machine, so it stays; only the operator's
        // account change moves it.
        DecisionCase{"KnownMacAnotherAccountIsRefused", {{0, 1, Holder::kSite}}, {0}, 0, 2,
                     kRegSiteAccountInUse, 0, 0},
        DecisionCase{"KnownMacAccountChangeMovesTheRow", {{0, 1, Holder::kSite}}, {0}, 0, 2,
                     kRegSiteRegistered, 0, 0, SiteAccountChange::kMove},
        DecisionCase{"KnownMacAccountHeldByAnotherSite",
                     {{0, 1, Holder::kSite}, {1, 2, Holder::kSite}}, {0}, 0, 2,
                     kRegSiteAccountInUse, 0, 0},
        DecisionCase{"KnownMacAccountHeldByCommunicator",
                     {{0, 1, Holder::kSite}, {1, 2, Holder::kCommunicator}}, {0}, 0, 2,
                     kRegSiteAccountInUse, 0, 0},
        DecisionCase{"UnknownMacTakesOverSubstitutableSite",
                     {{1, 1, Holder::kSubstitutableSite}}, {0}, 0, 1, kRegSiteRegistered, 0, 0},
        DecisionCase{"UnknownMacAccountHeldByActiveSite", {{1, 1, Holder::kSite}}, {0}, 0, 1,
                     kRegSiteAccountInUse, kNoSite, 0},
        DecisionCase{"UnknownMacAccountHeldByCommunicator", {{1, 1, Holder::kCommunicator}},
                     {0}, 0, 1, kRegSiteAccountInUse, kNoSite, 0},
        DecisionCase{"UnknownMacNewSite", {}, {0, 1}, 0, 1, kRegSiteRegistered, kNewSite, 0},
        // Adapters 1 and 2 are both known; the first in list order wins (its
        // account matches, the other's would not).
        DecisionCase{"FurtherMacsTriedInOrder",
                     {{1, 1, Holder::kSite}, {2, 2, Holder::kSite}}, {0, 1, 2}, 0, 1,
                     kRegSiteRegistered, 0, 1},
        // Another adapter's site of another account is another receiver's:
        // this one registers a site of its own under its chosen MAC.
        DecisionCase{"FurtherMacOfAnotherAccountIsPassedOver", {{1, 2, Holder::kSite}}, {0, 1},
                     0, 1, kRegSiteRegistered, kNewSite, 0},
        DecisionCase{"EnterpriseModeGoesOnWithOneDefault", {}, {0}, 2, kDefault,
                     kRegSiteRegistered, kNewSite, 0}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// A site whose account is held in lower case ("00f3", as no registration
// writes it): its row reads as a mismatch, and the account lookup finds this
// same site. That is this site's own account, not one in use.
TEST_F(RegSiteDbTest, OwnSiteFoundByAccountCountsAsMatch) {
  const std::string mac = Mac(0);
  dbtest::SubscriberRow row;
  row.mac = mac;
  row.city = row.csid = city_;
  row.account = "00f3";
  row.status = 101;
  row.siteType = 101;
  dbtest::AddSubscriber(login_, row);
  SubscriberRec before;
  std::uint8_t bytes[6];
  ASSERT_TRUE(MACTextToBytes(mac, bytes));
  ASSERT_TRUE(PData::GetSubscriberRecByMAC(bytes, before));
  ASSERT_STREQ(before.account, "00f3");
  FakeAdapters source({mac});
  Network network(source);

  EXPECT_EQ(RegSite(city_, city_, 0x00F3, 1, 1), kRegSiteRegistered);
  EXPECT_EQ(SiteId, before.subscriberId);
  EXPECT_STREQ(SiteRow(mac).account, "00F3");
}

// Two receivers whose MAC is the same (their addresses on no adapter of
// their own): the second one's registration leaves the first one's row as
// it is and says which account the row holds and which it asked for.
TEST_F(RegSiteDbTest, SecondReceiverOfOneMacIsRefusedNamingBothAccounts) {
  const std::string mac = Mac(0);
  FakeAdapters source({mac});
  Network network(source);
  ASSERT_EQ(RegSite(city_, kCsid, 0x1234, 1, 1), kRegSiteRegistered);
  const DbId first = SiteId;

  std::string refusal;
  EXPECT_EQ(RegSite(city_, kCsid, 0x1235, 1, 1, SiteAccountChange::kRefuse, &refusal),
            kRegSiteAccountInUse);
  const std::string held = std::to_string(city_) + "-" + std::to_string(kCsid) + "-1234";
  const std::string asked = std::to_string(city_) + "-" + std::to_string(kCsid) + "-1235";
  EXPECT_NE(refusal.find("Receiver Account already in use"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(mac), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(held), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(asked), std::string::npos) << refusal;
  EXPECT_EQ(IdOf(mac), first);
  EXPECT_STREQ(SiteRow(mac).account, "1234");
}

// The look-up of who holds the asked account fails (its call cut while
// every other call goes through): that is no answer, so neither a known
// site's row moves onto the account (though the operator's change allows
// it) nor is a new site made beside the one that holds it.
TEST_F(RegSiteDbTest, FailedAccountLookUpStoresNothing) {
  const DbId known = MakeSite(Mac(0), 1, 101);
  const DbId holder = MakeSite(Mac(1), 2, 101);
  const dbtest::RelayDataSource source("ZarnPCTestRegSiteCut", login_, home_);
  ASSERT_NE(source.Relay(), nullptr);
  dbtest::UseCluster(source.Login());
  PData::DeleteQueryMaker();  // the next call connects through the relay
  source.Relay()->CutCallsOf("sp_FindSubscriberByAccount");

  {
    FakeAdapters adapters({Mac(0)});
    Network network(adapters);
    EXPECT_EQ(RegSite(city_, kCsid, 3, 1, kGroup, SiteAccountChange::kMove),
              kRegSiteDatabaseFailure);
  }
  {
    FakeAdapters adapters({Mac(2)});
    Network network(adapters);
    EXPECT_EQ(RegSite(city_, kCsid, 2, 1, kGroup), kRegSiteDatabaseFailure);
  }

  source.Relay()->CutCallsOf("");
  EXPECT_STREQ(SiteRow(Mac(0)).account, "0001") << "the known site kept its account";
  EXPECT_EQ(IdOf(Mac(0)), known);
  EXPECT_EQ(IdOf(Mac(1)), holder);
  EXPECT_EQ(IdOf(Mac(2)), DbId::None()) << "no site beside the account's holder";
  PData::DeleteQueryMaker();
}

// A MAC look-up that fails (its call cut), of the chosen MAC or of a
// further one, is no answer either: read as "no site", the account look-up
// would find this receiver's own site as the account's holder and refuse
// the start with the account in use. The registration ends as a database
// failure and stores nothing.
TEST_F(RegSiteDbTest, FailedMacLookUpIsADatabaseFailure) {
  const struct {
    const char* name;
    int site;                   // the adapter whose MAC has this receiver's site
    std::uint16_t account;      // the site's, and the one registered
    std::vector<int> adapters;  // the first is the chosen one
  } cases[] = {{"chosen MAC", 0, 1, {0}}, {"further MAC", 1, 2, {2, 1}}};
  const dbtest::RelayDataSource source("ZarnPCTestRegSiteMacCut", login_, home_);
  ASSERT_NE(source.Relay(), nullptr);
  dbtest::UseCluster(source.Login());
  PData::DeleteQueryMaker();  // the next call connects through the relay
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DbId site = MakeSite(Mac(c.site), c.account, 101);
    std::vector<std::string> macs;
    for (int adapter : c.adapters) macs.push_back(Mac(adapter));
    source.Relay()->CutCallsOf(Mac(c.site));  // every call that names the site's MAC

    {
      FakeAdapters adapters(macs);
      Network network(adapters);
      EXPECT_EQ(RegSite(city_, kCsid, c.account, 1, kGroup), kRegSiteDatabaseFailure);
    }
    EXPECT_EQ(SiteId, DbId::None());

    source.Relay()->CutCallsOf("");
    EXPECT_EQ(IdOf(Mac(c.site)), site);
    EXPECT_STREQ(SiteRow(Mac(c.site)).account, AccountText(c.account).c_str());
    for (int adapter : c.adapters) {
      if (adapter != c.site) {
        EXPECT_EQ(IdOf(Mac(adapter)), DbId::None()) << "no new site";
      }
    }
  }
  PData::DeleteQueryMaker();
}

struct KeyCase {
  const char* name;
  const char* databaseKey;  // stored with the site before the call, or none
  const char* iniKey;       // "OVLINSTALLKEY_" in the ini file, or none
  int directMode;
  bool macIsCommunicator;   // the MAC is a communicator's, so no site row takes a key
  int expected;
  bool secured;
  const char* tableKey;     // bytes 128..137 of the cipher key table; null: unchanged
  bool iniKeyKept;
  const char* storedKey;    // the site row's key afterwards
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class RegSiteInstallerKeyTest : public RegSiteDbTest,
                                public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RegSiteInstallerKeyTest, InstallerKeyComesFromDatabaseOrMovesThereOnce) {
  const KeyCase& c = GetParam();
  const std::string mac = Mac(0);
  if (c.macIsCommunicator) {
    // The MAC's row is a communicator and account 2 is held by a site, so
    // the registration fails with 4 while SiteId names the communicator.
    MakeCommunicator(mac, 1);
    MakeSite(Mac(1), 2, 101);
  } else {
    DbId id = MakeSite(mac, 2, 101);
    if (c.databaseKey) {
      ASSERT_EQ(PData::SaveSiteGuid(id, c.databaseKey).Value(), id);
    }
  }
  WriteIni(c.iniKey ? std::string("OVLINSTALLKEY_=") + c.iniKey + "\n" : "");
  FakeAdapters source({mac});
  Network network(source);
  DirectMode = c.directMode;
  clsTrace trace;
  trace.SetFileTrace(true);
  trace.SetEnabled(true);
  const std::string tableBefore = TableKey();

  EXPECT_EQ(RegSite(city_, kCsid, 2, 1, 1), c.expected);

  EXPECT_EQ(InstallerKeySecured, c.secured);
  EXPECT_EQ(TableKey(), c.tableKey ? std::string(c.tableKey, 10) : tableBefore);
  char left[11] = {};
  int status = 1;
  ConfigFile().ReadString(kKeyOvlInstallKey, left, sizeof left, "", &status);
  EXPECT_EQ(status == 0, c.iniKeyKept);
  if (c.iniKeyKept) {
    EXPECT_STREQ(left, c.iniKey);
  }
  EXPECT_STREQ(SiteRow(mac).installerKey, c.storedKey);

  const std::string traced = testsupport::ReadFile(home_.Home() + "PCZarnTRC.log");
  EXPECT_NE(traced.find("RegSite: Register"), std::string::npos);
  for (const char* key : {c.databaseKey, c.iniKey}) {
    if (key) {
      EXPECT_EQ(traced.find(key), std::string::npos) << "the installer key was traced";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    InstallerKey, RegSiteInstallerKeyTest,
    ::testing::Values(
        KeyCase{"FromDatabase", "DBKEY12345", "INIKEY6789", 0, false, kRegSiteRegistered, true,
                "DBKEY12345", true, "DBKEY12345"},
        KeyCase{"ImportedFromIni", nullptr, "INIKEY6789", 0, false, kRegSiteRegistered, true,
                "INIKEY6789", false, "INIKEY6789"},
        KeyCase{"Absent", nullptr, nullptr, 0, false, kRegSiteRegistered, false,
                "\0\0\0\0\0\0\0\0\0\0", false, ""},
        KeyCase{"DirectModeSkipsTheStep", nullptr, "INIKEY6789", 1, false, kRegSiteRegistered,
                false, nullptr, true, ""},
        // A registration refused for its account leaves the key step out:
        // the row found is another's, so its key is not taken and the ini
        // file's stays there, unused, for a registration that succeeds.
        KeyCase{"RefusedRegistrationTakesNoKey", nullptr, "INIKEY6789", 0, true,
                kRegSiteAccountInUse, false, nullptr, true, ""}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

}  // namespace
