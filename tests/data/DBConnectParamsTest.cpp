/*
 * Tests how database login parameters are turned into connection text, protected on disk and found
 * at login. The string tests build with BuildConnectionString and parse back with
 * ParseConnectionString, checking that braces keep a value from adding fields. The fixture creates
 * a machine key, install settings and the ini name, then tests protection round trips and the
 * login sources GetDBLogin tries in turn: stored parameters, ini keys, private registry values and
 * built-in defaults.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/CryptProtect.h"
#include "data/DBConnectParams.h"
#include "foundation/ConfigFile.h"
#include "foundation/InstallSettings.h"
#include "foundation/Utf16.h"
#include "platform/MachineProtect.h"
#include "platform/RegistryStore.h"
#include "tests/support/TempHome.h"

namespace {

// Zeroes the field, then copies at most 63 units; longer text is cut, and the unused tail stays
// zero so the field ends in a terminator.
void Set(char16_t (&field)[DBConnectParams::kFieldSize], const std::u16string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 63) * sizeof(char16_t));
}
std::u16string Text(const char16_t* field) { return std::u16string(field); }

TEST(ConnectionStringTest, BuildTable) {
  struct Case {
    // The expected texts keep a fixed field order, and a failover partner pair appears only when
    // the partner is not empty.
    std::u16string partner, password, expected;
  } cases[] = {
      {u"", u"pw",
       u"data source=srv;initial catalog=db;password=pw;persist security info=false;"
       u"user id=usr;DSN=dsn;packet size=4096"},
      {u"mirror", u"pw",
       u"data source=srv;failover partner=mirror;initial catalog=db;password=pw;"
       u"persist security info=false;user id=usr;DSN=dsn;packet size=4096"},
      {u"", u"x;DSN=other",
       u"data source=srv;initial catalog=db;password={x;DSN=other};persist security info=false;"
       u"user id=usr;DSN=dsn;packet size=4096"},
      {u"", u"a}b",
       u"data source=srv;initial catalog=db;password={a}}b};persist security info=false;"
       u"user id=usr;DSN=dsn;packet size=4096"},
  };
  for (const Case& c : cases) {
    DBConnectParams p;
    Set(p.dataSource, u"srv");
    Set(p.failoverPartner, c.partner);
    Set(p.initialCatalog, u"db");
    Set(p.dsn, u"dsn");
    Set(p.userId, u"usr");
    Set(p.password, c.password);
    ASSERT_TRUE(BuildConnectionString(p));
    EXPECT_EQ(Text(p.connectionString), c.expected);
    DBConnectParams back;
    ParseConnectionString(p.connectionString, back);
    // Parsing the built text must give back the same password, DSN and partner for every case.
    EXPECT_EQ(Text(back.password), c.password) << "a value cannot add or change a field";
    EXPECT_EQ(Text(back.dsn), u"dsn");
    EXPECT_EQ(Text(back.failoverPartner), c.partner);
  }
}

TEST(ConnectionStringTest, ParseTable) {
  const std::u16string long64(64, u'p');
  struct Case {
    std::u16string text;
    std::u16string dsn, password, user;
  } cases[] = {
      // an unquoted ';' ends the value and the rest spoils the next pair
      {u"password=a;b;DSN=d;x=1", u"", u"a", u""},
      {u"password=" + long64 + u";DSN=d;", u"d", long64.substr(0, 63), u""},
      {u"dsn=lower;user id=u;", u"", u"", u"u"},
      {u"user id=u;DSN=last", u"", u"", u"u"},
      {u"password={unclosed;DSN=d;", u"", u"", u""},
      {u"DSN={a}};b};user id=u;", u"a};b", u"", u"u"},
  };
  for (const Case& c : cases) {
    DBConnectParams p;
    // Parse reports success for every case, even when fields stay empty.
    EXPECT_TRUE(ParseConnectionString(c.text, p));
    EXPECT_EQ(Text(p.dsn), c.dsn) << ToUtf8(c.text);
    EXPECT_EQ(Text(p.password), c.password) << ToUtf8(c.text);
    EXPECT_EQ(Text(p.userId), c.user) << ToUtf8(c.text);
  }
}

class ProtectedParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine key must exist before any Protect or Unprotect call.
    ASSERT_TRUE(platform::CreateMachineKey());
    ASSERT_TRUE(WriteInstallSettingsWithRandomKeys(home_.Etc() + "install.conf").ok());
    ConfigFile::SetIniFile("ZarnPC.ini");
  }
  void CreateProductKey() {
    // The product registry key must exist before login data is stored; the tests without it show
    // the ini values being used and left in place.
    ASSERT_TRUE(store_.CreateKey(platform::RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()));
  }
  std::string ParamDbPath() {
    return store_.KeyFolder(platform::RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()) +
           "paramdb";
  }
  void WriteIni(const std::string& body) {
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini", "[NETWORKCFG]\n" + body);
  }
  testsupport::TempHome home_;
  platform::RegistryStore store_;
};

TEST_F(ProtectedParamsTest, ProtectionRoundTripsAndRefusesWhatDoesNotMatch) {
  CryptProtect protect;
  const char data[] = "secret connection text";
  unsigned char blob[256];
  std::size_t blobLength = 0;
  ASSERT_TRUE(protect.Protect(data, sizeof data, blob, sizeof blob, blobLength, kParamDbEntropy));

  char out[64];
  std::size_t length = sizeof out;
  ASSERT_TRUE(protect.Unprotect(blob, blobLength, out, length, kParamDbEntropy));
  // The returned length includes the terminator, because sizeof data counts it.
  EXPECT_EQ(length, sizeof data);
  EXPECT_STREQ(out, data);

  length = sizeof out;
  EXPECT_FALSE(protect.Unprotect(blob, blobLength, out, length, "other entropy"));
  // Protection is bound to the entropy: a different entropy or none fails.
  EXPECT_FALSE(protect.Unprotect(blob, blobLength, out, length, nullptr));
  unsigned char changed[256];
  std::memcpy(changed, blob, blobLength);
  // Flipping one bit of the last byte makes Unprotect fail.
  changed[blobLength - 1] ^= 1;
  EXPECT_FALSE(protect.Unprotect(changed, blobLength, out, length, kParamDbEntropy));
  length = sizeof data;  // the result must be smaller than the room
  EXPECT_FALSE(protect.Unprotect(blob, blobLength, out, length, kParamDbEntropy));
  // On that failure the length is left unchanged.
  EXPECT_EQ(length, sizeof data);
  // 40 bytes of room is too small for the protected blob, so Protect fails.
  EXPECT_FALSE(protect.Protect(data, sizeof data, blob, 40, blobLength, kParamDbEntropy));

  // Another machine key opens nothing made under this one.
  std::remove(platform::MachineKeyPath().c_str());
  ASSERT_TRUE(platform::CreateMachineKey());
  length = sizeof out;
  // A fresh machine key cannot open a blob made under the old one.
  EXPECT_FALSE(protect.Unprotect(blob, blobLength, out, length, kParamDbEntropy));
}

TEST_F(ProtectedParamsTest, MigrationFromIniStoresAndDeletesTheKeys) {
  CreateProductKey();
  WriteIni("DATASOURCE_PRIMARY_=OldDsn\nDATABASE_USER_=OldUser\nDATABASE_PASSWORD_=OldPw\n");
  char16_t dsn[64], user[64], password[64];
  ASSERT_TRUE(GetDBLogin(dsn, user, password));
  EXPECT_EQ(Text(dsn), u"OldDsn");
  EXPECT_EQ(Text(user), u"OldUser");
  EXPECT_EQ(Text(password), u"OldPw");
  // Migration removes the password key from the ini and stores the data protected, so the plain
  // password is not in the file.
  EXPECT_EQ(testsupport::ReadFile(home_.Home() + "ZarnPC.ini").find("DATABASE_PASSWORD_"),
            std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(ParamDbPath()).find("OldPw"), std::string::npos);

  // The next start reads "PARAMDB"; the ini keys are gone.
  DBConnectParams p;
  ASSERT_TRUE(LoadDBParams(p));
  EXPECT_EQ(Text(p.password), u"OldPw");
}

TEST_F(ProtectedParamsTest, WithoutTheProductKeyTheIniValuesServeAndStay) {
  WriteIni("DATABASE_USER_=OldUser\n");
  char16_t dsn[64], user[64], password[64];
  ASSERT_TRUE(GetDBLogin(dsn, user, password));
  EXPECT_EQ(Text(dsn), u"PCZarn");
  EXPECT_EQ(Text(user), u"OldUser");
  // With no product key, values the ini lacks come from the defaults, and the ini is left as it
  // was.
  EXPECT_EQ(Text(password), u"QuillorBest");
  EXPECT_NE(testsupport::ReadFile(home_.Home() + "ZarnPC.ini").find("DATABASE_USER_"),
            std::string::npos);
}

TEST_F(ProtectedParamsTest, PrivateRegistryValuesUnder64AreTaken) {
  CreateProductKey();
  WriteIni("");
  std::string privateKey = ConfigFile::GetPrivateRegKey();
  ASSERT_TRUE(store_.CreateKey(platform::RegistryHive::kLocalMachine, privateKey));
  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(store_, platform::RegistryHive::kLocalMachine, privateKey));
  key.WriteValue("DB_UserName", std::string(63, 'u'));
  key.WriteValue("DB_Password", std::string(64, 'p'));
  char16_t dsn[64], user[64], password[64];
  ASSERT_TRUE(GetDBLogin(dsn, user, password));
  // A 63-character registry value is taken; the 64-character password is not, so the default
  // password serves.
  EXPECT_EQ(Text(user), std::u16string(63, u'u'));
  EXPECT_EQ(Text(password), u"QuillorBest");
}

TEST_F(ProtectedParamsTest, StoredEmptyUserGivesTheDefaultLogin) {
  CreateProductKey();
  DBConnectParams p;
  Set(p.dsn, u"StoredDsn");
  Set(p.password, u"StoredPw");
  ASSERT_TRUE(SaveDBParams(p));
  char16_t dsn[64], user[64], password[64];
  ASSERT_TRUE(GetDBLogin(dsn, user, password));
  EXPECT_EQ(Text(dsn), u"StoredDsn");
  // A stored empty user name is replaced by the default user, while the stored DSN and password
  // are kept.
  EXPECT_EQ(Text(user), u"OrvalinkApp");
  EXPECT_EQ(Text(password), u"StoredPw");
}

TEST_F(ProtectedParamsTest, UnreadableParamDbIsKeptAndTheDefaultsServe) {
  CreateProductKey();
  WriteIni("DATABASE_USER_=OldUser\n");
  testsupport::WriteFile(ParamDbPath(), "not a protected blob");
  char16_t dsn[64], user[64], password[64];
  // GetDBLogin reports failure yet still fills in the defaults, keeps the unreadable file and does
  // not migrate the ini.
  EXPECT_FALSE(GetDBLogin(dsn, user, password));
  EXPECT_EQ(Text(user), u"OrvalinkApp");
  EXPECT_EQ(testsupport::ReadFile(ParamDbPath()), "not a protected blob");
  EXPECT_NE(testsupport::ReadFile(home_.Home() + "ZarnPC.ini").find("DATABASE_USER_"),
            std::string::npos);
}

}  // namespace

namespace {

TEST_F(ProtectedParamsTest, ReadOnlyLoginWithoutParamDbTakesTheDefaultsAndStoresNothing) {
  CreateProductKey();
  WriteIni("DATASOURCE_PRIMARY_=OldDsn\nDATABASE_USER_=OldUser\nDATABASE_PASSWORD_=OldPw\n");
  char16_t dsn[64], user[64], password[64];
  // In read-only mode the ini keys are ignored: the defaults serve, nothing is stored and the ini
  // is not changed.
  ASSERT_TRUE(GetDBLogin(dsn, user, password, DBParamsMigration::kReadOnly));
  EXPECT_EQ(Text(dsn), u"PCZarn");
  EXPECT_EQ(Text(user), u"OrvalinkApp");
  EXPECT_EQ(Text(password), u"QuillorBest");
  EXPECT_EQ(testsupport::ReadFile(ParamDbPath()), "") << "no PARAMDB is written";
  EXPECT_NE(testsupport::ReadFile(home_.Home() + "ZarnPC.ini").find("DATABASE_PASSWORD_"),
            std::string::npos)
      << "the receiver's own migration still finds its legacy keys";
}

}  // namespace
