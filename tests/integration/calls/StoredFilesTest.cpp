/*
 * Tests ConfigMgmt saving and loading its ini file through the database's stored files, via
 * PData::ConfigFileStore(). QueryMaker::StoredFiles() is used to read or write the stored copy
 * directly. SetUp gives each test its own site id and attaches the store. IniPath names the local
 * file in the temporary home folder. The tests check which keys are left out on save and kept on
 * load, the size limit, which stored contents a load refuses, and that both calls fail for a path
 * or without a store.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/PData.h"
#include "data/QueryMaker.h"
#include "data/StoredFileCalls.h"
#include "foundation/ConfigMgmt.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

// The ini file through ConfigMgmt and the database's stored files. Each test
// stores under a site id of its own.
class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    QueryMaker::setDBValid(true);
    // Adding the identity's number gives every test its own site id.
    siteId_ = DbId(2000000000.0 + dbtest::NextIdentity(login_).number);  // no site has it
    // Both SaveConfigToDB and LoadConfigFromDB need the store attached; the last test shows both
    // fail without it.
    config_.SetStore(&PData::ConfigFileStore());
    qm_ = std::make_unique<QueryMaker>();
  }
  void TearDown() override { PData::DeleteQueryMaker(); }

  std::string IniPath() const { return home_.Home() + "ZarnPC.ini"; }
  std::string Stored(DbId siteId) {
    std::string content;
    qm_->StoredFiles().GetFile(siteId, "ZarnPC.ini", content);
    return content;
  }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  ConfigMgmt config_{"ZarnPC.ini"};
  std::unique_ptr<QueryMaker> qm_;  // made once the login is set
  DbId siteId_{0};
};

TEST_F(StoredFilesTest, IniTravelsWithoutTheLocalSecrets) {
  testsupport::WriteFile(IniPath(),
                         "[NETWORKCFG]\nRECEIVER_NUMBER_=07\nOVLINSTALLKEY_=1234567890\n"
                         "DATABASE_PASSWORD_=secret\n[OTHER]\nDATABASE_PASSWORD_=again\n");
  ASSERT_TRUE(config_.SaveConfigToDB(siteId_.value()));
  // The OVLINSTALLKEY_ and DATABASE_PASSWORD_ lines are dropped from every section, including
  // [OTHER].
  EXPECT_EQ(Stored(siteId_), "[NETWORKCFG]\nRECEIVER_NUMBER_=07\n[OTHER]\n");

  // A fetch replaces the file with the stored one and keeps this machine's
  // own secrets.
  testsupport::WriteFile(IniPath(),
                         "[NETWORKCFG]\nRECEIVER_NUMBER_=99\nLOCAL_ONLY_=1\n"
                         "DATABASE_PASSWORD_=mine\n");
  ASSERT_TRUE(config_.LoadConfigFromDB(siteId_.value()));
  // The file becomes the stored content, so RECEIVER_NUMBER_ goes back to 07 and LOCAL_ONLY_ is
  // gone. The local DATABASE_PASSWORD_ is put back under its section.
  EXPECT_EQ(testsupport::ReadFile(IniPath()),
            "[NETWORKCFG]\nRECEIVER_NUMBER_=07\nDATABASE_PASSWORD_=mine\n[OTHER]\n");
  char value[4];
  // Four bytes hold "07" or the default "000" with its terminator.
  config_.ReadString("RECEIVER_NUMBER_", value, sizeof value, "000", nullptr);
  EXPECT_STREQ(value, "07");
}

TEST_F(StoredFilesTest, ContentOf8000BytesOrMoreIsNotStored) {
  const std::string head = "[NETWORKCFG]\nPAD_=";
  const struct {
    std::size_t size;
    bool stored;
  } cases[] = {{7999, true}, {8000, false}, {9000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Each size is stored under its own site id, siteId_ + size, so the cases never overwrite each
    // other.
    const DbId site(siteId_.value() + static_cast<double>(c.size));
    // The head is 18 characters, so for 7999 the file gets 7980 'x' characters and a newline, for
    // a total of 7999.
    const std::string ini = head + std::string(c.size - head.size() - 1, 'x') + "\n";
    ASSERT_EQ(ini.size(), c.size);
    testsupport::WriteFile(IniPath(), ini);
    EXPECT_EQ(config_.SaveConfigToDB(site.value()), c.stored);
    EXPECT_EQ(Stored(site) == ini, c.stored);
    // Writing directly through SaveFile enforces the same limit.
    EXPECT_EQ(qm_->StoredFiles().SaveFile(site, "ZarnPC.ini", "ini", ini), c.stored);
  }
  // The secrets do not count: they are not stored.
  const std::string big = head + std::string(7999 - head.size() - 1, 'x') + "\n" +
                          "DATABASE_PASSWORD_=" + std::string(100, 'p') + "\n";
  testsupport::WriteFile(IniPath(), big);
  EXPECT_TRUE(config_.SaveConfigToDB(siteId_.value()));
  // The file holds 7999 bytes plus the password line. The stored copy is exactly 7999 bytes, so
  // the limit is checked only after that line is dropped.
  EXPECT_EQ(Stored(siteId_).size(), 7999u);
}

TEST_F(StoredFilesTest, EmptyOrForeignContentNeverReplacesTheLocalFile) {
  const std::string local = "[NETWORKCFG]\nRECEIVER_NUMBER_=42\n";
  testsupport::WriteFile(IniPath(), local);
  // Nothing is stored yet for this site, so the load fails.
  EXPECT_FALSE(config_.LoadConfigFromDB(siteId_.value())) << "nothing stored";
  const char* contents[] = {"", "   ", "just some text\nnot=an ini file\n",
                            "[OTHER]\nKEY_=1\n", "[NETWORKCFG]\n=no name\n"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    // Each content is written directly to the stored copy; the load refuses it and leaves the
    // local file as it was.
    ASSERT_TRUE(qm_->StoredFiles().SaveFile(siteId_, "ZarnPC.ini", "ini", content));
    EXPECT_FALSE(config_.LoadConfigFromDB(siteId_.value()));
    EXPECT_EQ(testsupport::ReadFile(IniPath()), local);
  }
}

TEST_F(StoredFilesTest, OnlyABareFileNameIsStoredOrFetched) {
  // A name with a path component makes both the save and the load fail, even with a store
  // attached.
  ConfigMgmt outside("../ZarnPC.ini");
  outside.SetStore(&PData::ConfigFileStore());
  testsupport::WriteFile(IniPath(), "[NETWORKCFG]\nRECEIVER_NUMBER_=42\n");
  EXPECT_FALSE(outside.SaveConfigToDB(siteId_.value()));
  EXPECT_FALSE(outside.LoadConfigFromDB(siteId_.value()));
  ConfigMgmt noStore("ZarnPC.ini");
  EXPECT_FALSE(noStore.SaveConfigToDB(siteId_.value()));
  EXPECT_FALSE(noStore.LoadConfigFromDB(siteId_.value()));
}

}  // namespace
