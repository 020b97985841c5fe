/*
 * Drives the database setup and the key patch program against a live PostgreSQL test cluster,
 * whose administrator login and port come from environment variables. SetupDbTest gives each test
 * a temporary home, emptied private ODBC data-source files, setup paths and a process runner that
 * runs real programs except the package tools. Record builds the connection record the setup fills
 * in, and AdminQuery reads the server's state back through psql as the administrator. PatchDbTest
 * adds helpers that make a database with the setup script, fill its subscriber table, run the
 * patch program and read the keys back for checking.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "CommonOVLCrypto/KeyTables.h"
#include "data/DBConnectParams.h"
#include "data/DataOptions.h"
#include "data/OdbcHandle.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "data/SubscriberCipher.h"
#include "foundation/InstallSettings.h"
#include "setup/PatchRun.h"
#include "setup/SetupCommands.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/setup/support/OdbcFiles.h"
#include "tests/setup/support/SetupFakes.h"
#include "tests/support/TempHome.h"

namespace {

// Unset variables read as an empty string, which SetUp treats as no cluster.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The cluster's administrator login and port (scripts/cluster.sh).
struct Admin {
  // Read once per fixture, as each test's fixture builds its own Admin.
  std::string user = Env("ZARNPC_TEST_ADMIN_USER"), password = Env("ZARNPC_TEST_ADMIN_PASSWORD");
  std::string port = Env("ZARNPC_TEST_PORT");
  std::string Server() const { return "127.0.0.1:" + port; }
};

// sp_TestConnect's answer through the data source `dsn` with SQLConnect,
// as the receiver connects (the password never in a connection string);
// -1 when no connection or no answer.
int TestConnectThrough(const std::string& dsn, const std::string& user, const std::string& password) {
  OdbcEnvironment env;
  OdbcConnection connection;
  OdbcStatement statement;
  if (!env.Allocate(SQL_NULL_HANDLE)) return -1;
  // The ODBC 3 version must be set on the environment before a connection handle is allocated from
  // it.
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!connection.Allocate(env.get())) return -1;
  // Copies, because SQLConnect takes non-const SQLCHAR pointers and the parameters are const.
  std::string d = dsn, u = user, p = password;
  auto text = [](std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); };
  if (!SQL_SUCCEEDED(SQLConnect(connection.get(), text(d), SQL_NTS, text(u), SQL_NTS, text(p), SQL_NTS))) {
    return -1;
  }
  // Marks the wrapper as holding an open connection, set only after SQLConnect succeeded.
  connection.SetConnected();
  std::string sql = "SELECT sp_TestConnect()";
  SQLSMALLINT value = -1;
  SQLLEN indicator = 0;
  // Any failed step, from allocating the statement to reading column 1 as a short, gives -1, so -1
  // cannot tell these cases apart.
  if (!statement.Allocate(connection.get()) ||
      !SQL_SUCCEEDED(SQLExecDirect(statement.get(), text(sql), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLFetch(statement.get())) ||
      !SQL_SUCCEEDED(SQLGetData(statement.get(), 1, SQL_C_SSHORT, &value, 0, &indicator))) {
    return -1;
  }
  return value;
}

// Runs every program for real except the package manager, whose packages
// are all installed.
struct InstalledPackagesRunner : IProcessRunner {
  SpawnProcessRunner real;
  std::vector<std::string> programs;
  int Run(const ProcessCommand& command, std::string* captured, std::string* errors) override {
    // Every command's program path is kept, whatever its answer.
    programs.push_back(command.argv.at(0));
    if (command.argv[0] == kDpkgQueryPath) {
      // "ii " is the status text dpkg-query prints for an installed package, so the setup sees
      // every package as present.
      if (captured) *captured = "ii ";
      return 0;
    }
    if (command.argv[0] == kAptGetPath) {
      // Reaching apt-get means the setup wanted to install something; the test fails but the run
      // goes on with a failing exit status.
      ADD_FAILURE() << "apt-get was run";
      return 100;
    }
    return real.Run(command, captured, errors);
  }
};

// A test's own program and configuration folders, and the process's own
// data-source files.
class SetupDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body.
    if (admin_.user.empty() || admin_.port.empty()) {
      FAIL() << "no administrator login of the test cluster (ZARNPC_TEST_ADMIN_USER): "
                "./scripts/test starts one; `ctest -LE db` leaves these tests out";
    }
    // Every test starts from empty odbc.ini and user.odbc.ini in the same process-wide folder.
    odbcDir_ = setuptest::ResetOdbcFiles();
    paths_.scriptPath = ZARN_SETUP_SCRIPT;
    paths_.patchProgram = ZARN_KELDRIN;
    // Both logs go into the test's temporary home, so each test reads only its own.
    paths_.packageLog = home_.Home() + "PCZarnDatabaseResult.log";
    paths_.scriptLog = home_.Home() + "PCZarnDBSetupResult.log";
    paths_.version = "3.2.6.15";
  }

  // A record for the database `database` with the login `login`.
  DBConnectParams Record(const std::string& dsn, const std::string& database,
                         const std::string& login) {
    DBConnectParams record;
    // fresh_ keeps what LoadSetupDBParams reports, which the tests pass on to SetupRunner::Go.
    fresh_ = LoadSetupDBParams(dsns_, record);
    auto put = [](char16_t* field, const std::string& text) {
      const std::u16string wide = ToUtf16(text);
      // Zero-fills the whole field first, so text shorter than kFieldSize ends with a zero; the
      // text must fit the field.
      std::fill(field, field + DBConnectParams::kFieldSize, u'\0');
      std::copy(wide.begin(), wide.end(), field);
    };
    put(record.dsn, dsn);
    put(record.initialCatalog, database);
    put(record.userId, login);
    return record;
  }

  // psql as the administrator: the rows of `sql` in `database`, "|" between
  // columns, one line a row.
  std::string AdminQuery(const std::string& database, const std::string& sql) {
    const std::string output = home_.Home() + "query.out";
    ProcessCommand c;
    // -X skips any psqlrc, -w never prompts, -At prints unaligned rows without headers (columns
    // joined by "|"), and ON_ERROR_STOP makes a failing statement end psql with a nonzero status.
    c.argv = {kPsqlPath, "-X", "-w", "-q", "-At", "-v", "ON_ERROR_STOP=1", "--host=127.0.0.1",
              "--port=" + admin_.port, "--username=" + admin_.user, "--dbname=" + database,
              "--output=" + output, "--command=" + sql};
    // The administrator's password goes in through the environment, not the command line.
    c.setEnv = {{"PGPASSWORD", admin_.password}};
    // A failing query records a test failure with its SQL but still returns whatever the output
    // file holds.
    EXPECT_EQ(SpawnProcessRunner().Run(c), 0) << sql;
    return testsupport::ReadFile(output);
  }

  Admin admin_;
  testsupport::TempHome home_;
  std::string odbcDir_;
  SetupPaths paths_;
  setuptest::FakeUi ui_;
  InstalledPackagesRunner runner_;
  OdbcInstDsnStore dsns_;
  OdbcLoginTester logins_;
  bool fresh_ = false;
};

TEST_F(SetupDbTest, FullSetupCreatesTheDatabaseDataSourceAndParameters) {
  // A database name with a space and both kinds of quote, which the setup must quote correctly in
  // SQL and in the data source.
  const std::string database = "ZarnPC Setup \"A\" 'x'";
  DBConnectParams record = Record("ZarnSetupA", database, "zarnpc_setup_a");
  ASSERT_TRUE(fresh_);
  // The password holds ';', '}' and '=', the characters with meaning in an ODBC connection string.
  ui_.password = u"App;Pw}1=x";
  SetupRequest request;
  request.server = admin_.Server();
  request.login = admin_.user;
  request.password = admin_.password;
  request.dsn = true;
  request.createDatabase = true;

  SetupRunner setup(ui_, runner_, dsns_, logins_, paths_);
  ASSERT_EQ(setup.Go(request, record, fresh_), SetupOutcome::kComplete)
      << testsupport::ReadFile(paths_.scriptLog);
  // One message only, so no warning or error was shown on the way.
  EXPECT_EQ(ui_.Texts(), std::vector<std::string>{"SQLSetup Complete."});
  EXPECT_EQ(ui_.passwordQuestions, 1);

  // The data source: no password, the server and the database.
  const std::string system = testsupport::ReadFile(odbcDir_ + "odbc.ini");
  // "assword" matches both "Password" and "password" keys.
  EXPECT_EQ(system.find("assword"), std::string::npos) << system;
  EXPECT_EQ(system.find("App;Pw"), std::string::npos) << system;
  EXPECT_NE(system.find("Servername=127.0.0.1"), std::string::npos) << system;
  EXPECT_NE(system.find("Port=" + admin_.port), std::string::npos) << system;
  EXPECT_NE(testsupport::ReadFile(odbcDir_ + "user.odbc.ini").find("[ZarnSetupA]"),
            std::string::npos);

  // The receiver's login works through the data source, with the password
  // entered; the stored parameters hold it.
  EXPECT_EQ(TestConnectThrough("ZarnSetupA", "zarnpc_setup_a", "App;Pw}1=x"), 100);
  // The password cut before "=x" must be refused, showing the full password was stored, not one
  // truncated at '='.
  EXPECT_EQ(TestConnectThrough("ZarnSetupA", "zarnpc_setup_a", "App;Pw}1"), -1);
  DBConnectParams stored;
  ASSERT_TRUE(LoadDBParams(stored, DBParamsMigration::kReadOnly));
  EXPECT_EQ(ToUtf8(stored.password), "App;Pw}1=x");
  EXPECT_EQ(ToUtf8(stored.dataSource), admin_.Server());

  // 15 is the result the login tester gives here for an accepted login; failures in these tests
  // give -1.
  EXPECT_EQ(logins_.TestSQLLogin(admin_.Server(), "zarnpc_setup_a", "App;Pw}1=x"), 15);

  // The script's log and the patch line after it; no password in either.
  const std::string log = testsupport::ReadFile(paths_.scriptLog);
  // The patch program appends its result line after the script's own log.
  EXPECT_TRUE(log.ends_with("DBSecurity Patch success.\n")) << log;
  EXPECT_EQ(log.find("App;Pw"), std::string::npos) << log;
  EXPECT_EQ(log.find(admin_.password), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(::stat(paths_.scriptLog.c_str(), &st), 0);
  // The low three mode bits are the permissions for others; the log must give them none.
  EXPECT_EQ(st.st_mode & 0007, 0u);

  // The role's password is kept as a verifier.
  EXPECT_EQ(AdminQuery("postgres", "SELECT left(rolpassword, 14) FROM pg_authid "
                                   "WHERE rolname = 'zarnpc_setup_a'"),
            "SCRAM-SHA-256$\n");

  // A second run over the same database is harmless.
  ui_.messages.clear();
  // Same request and record over the existing database and data source; the count of password
  // questions stays 1, so none is asked again.
  EXPECT_EQ(setup.Go(request, record, fresh_), SetupOutcome::kComplete);
  EXPECT_EQ(ui_.passwordQuestions, 1);
  EXPECT_EQ(TestConnectThrough("ZarnSetupA", "zarnpc_setup_a", "App;Pw}1=x"), 100);
}

TEST_F(SetupDbTest, LoginTestsOnTheRealServer) {
  const Admin& a = admin_;
  EXPECT_EQ(logins_.TestSQLLogin(a.Server(), a.user, a.password), 15);
  // A wrong password, a login carrying ';', and a password that would close a braced value and add
  // a UID key if put into a connection string unescaped must each be refused.
  EXPECT_EQ(logins_.TestSQLLogin(a.Server(), a.user, a.password + "x"), -1);
  EXPECT_EQ(logins_.TestSQLLogin(a.Server(), a.user + ";x", a.password), -1);
  EXPECT_EQ(logins_.TestSQLLogin(a.Server(), a.user, a.password + "};UID=postgres"), -1);
  // Port 1 has no server listening, which also gives -1.
  EXPECT_EQ(logins_.TestSQLLogin("127.0.0.1:1", a.user, a.password), -1);
}

// A failed login test says whether the server answered: a wrong password
// on the real server, and a port where no server listens, each with the
// driver's own text; pg_isready runs for real.
TEST_F(SetupDbTest, AFailedLoginTestSaysWhetherTheServerAnswered) {
  const Admin& a = admin_;
  const std::string failed = "Failed to connect to SQL server - ";
  struct Case {
    // reason is the text expected right after the "Failed to connect" prefix; driverWords is part
    // of the driver's own error text.
    std::string server, password, reason, driverWords;
  } cases[] = {
      {a.Server(), a.password + "x",
       "The server " + a.Server() + " answers and refused the login " + a.user + ".\n",
       "password authentication failed"},
      {"127.0.0.1:1", a.password, "The server 127.0.0.1:1 does not answer.\n", "refused"},
  };
  for (const Case& c : cases) {
    // A new record each round, since the setup may have written into the previous one.
    DBConnectParams record = Record("ZarnSetupR", "zarnpc_setup_r", "zarnpc_setup_r");
    // Overrides what Record set, so Go runs as over an existing installation.
    fresh_ = false;
    SetupRequest request;
    request.server = c.server;
    request.login = a.user;
    request.password = c.password;
    request.dsn = request.createDatabase = true;
    ui_.messages.clear();
    SetupRunner setup(ui_, runner_, dsns_, logins_, paths_);
    // A failed login sends the user back to the window rather than ending the setup.
    EXPECT_EQ(setup.Go(request, record, fresh_), SetupOutcome::kBackToWindow);
    const std::vector<std::string> texts = ui_.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(failed + c.reason)) << texts[0];
    EXPECT_NE(texts[0].find(c.driverWords), std::string::npos) << texts[0];
    // Neither the wrong password nor the administrator's real one (second case) may show in the
    // message.
    EXPECT_EQ(texts[0].find(c.password), std::string::npos);
  }
}

// Reads pairs of hex digits, e.g. "0aff" gives {0x0a, 0xff}; a lone last digit is ignored.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Splits on newlines; the final newline psql prints yields no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Installs this installation's key material in the test process, as the
// patch program does, so the test can decipher what it stored.
void UseInstallationKeys() {
  InstallSettings settings;
  // A failed read stops the test at this assertion, before any key material is set.
  ASSERT_TRUE(ReadInstallSettings(settings).ok());
  SetCipherKeyMaterial(settings);
  // Hands the first 16 bytes of the installation's key fragment to the cipher at
  // kKeyFragmentOffset.
  SetKeyFragment(reinterpret_cast<const unsigned char*>(settings.keyFragment.data()), 16,
                 kKeyFragmentOffset);
}

// Tests of the key patch program over databases made by the setup's script.
class PatchDbTest : public SetupDbTest {
 protected:
  // The database `database` made by the setup's script, with a system data
  // source and the stored connection parameters for `login`.
  void MakeDatabase(const std::string& dsn, const std::string& database, const std::string& login) {
    DBConnectParams record = Record(dsn, database, login);
    const std::u16string password = u"Patch:pw;1";
    // Copied without its terminator, so the field's remaining characters stay as Record left them.
    std::copy(password.begin(), password.end(), record.password);
    SetupRunner setup(ui_, runner_, dsns_, logins_, paths_);
    // Runs only the database script, not the whole setup sequence, and requires status 0.
    ASSERT_EQ(setup.RunDatabaseScript(admin_.Server(), admin_.user, admin_.password, record), 0)
        << testsupport::ReadFile(paths_.scriptLog);
    // A system data source with the cluster as server, no failover and the new database.
    ASSERT_TRUE(dsns_.WriteDSN(true, dsn, {admin_.Server(), "", database}));
    ASSERT_TRUE(PrepareInstallation());
    // Copies "x" with its terminating zero, two char16_t in all.
    std::copy(u"x", u"x" + 2, record.dataSource);
    ASSERT_TRUE(SaveDBParams(record));
  }
  // The subscribers of the fresh database `database`: `count` communicators
  // with plain key data, one receiver site and one communicator already in
  // secure form.
  void AddSubscribers(const std::string& database, int count) {
    // Each communicator i gets a 12-digit hex mac, e.g. i = 1200 gives "0000000004b0", and key
    // data of eight SHA-256 digests, 256 bytes. The two extra rows have macs from "0000aa000001"
    // up, above any communicator's, so Keys and the tests can tell them apart by mac; the last
    // one's key_blob is 288 bytes of 0xab.
    AdminQuery(database,
               "DELETE FROM zarn.subscribers; "
               "INSERT INTO zarn.subscribers (mac, key_data) SELECT lpad(to_hex(i), 12, '0'), "
               "sha256(('k'||i||'a')::bytea)||sha256(('k'||i||'b')::bytea)||"
               "sha256(('k'||i||'c')::bytea)||sha256(('k'||i||'d')::bytea)||"
               "sha256(('k'||i||'e')::bytea)||sha256(('k'||i||'f')::bytea)||"
               "sha256(('k'||i||'g')::bytea)||sha256(('k'||i||'h')::bytea) "
               "FROM generate_series(1, " + std::to_string(count) + ") i; "
               "INSERT INTO zarn.subscribers (mac, status, site_type) "
               "VALUES ('0000aa000001', 101, 1); "
               "INSERT INTO zarn.subscribers (mac, key_blob) VALUES ('0000aa000002', "
               "decode(repeat('ab', 288), 'hex'))");
  }
  // The patch program's SQL log lines (the SQLUpdate files of the program
  // folder).
  std::string SqlLog() {
    std::string text;
    // The patch program's SQLUpdate files sit in the program folder, the test's home here; all are
    // joined in directory order.
    for (const auto& entry : std::filesystem::directory_iterator(home_.Home())) {
      if (entry.path().filename().string().starts_with("SQLUpdate")) {
        text += testsupport::ReadFile(entry.path().string());
      }
    }
    return text;
  }
  int RunKeldrin() {
    ProcessCommand c;
    // The patch program takes the log to append its result line to; its exit status is returned.
    c.argv = {ZARN_KELDRIN, paths_.scriptLog};
    return SpawnProcessRunner().Run(c);
  }
  // id, plain key data (hex), whether its schedule is stored, key blob
  // (hex) and the marker of every communicator with no other row's key blob
  // (AddSubscribers' last).
  std::vector<std::string> Keys(const std::string& database) {
    // Only communicators, ordered by id, so rows of two reads line up as long as ids do not
    // change.
    return Lines(AdminQuery(database,
                            "SELECT id, coalesce(encode(key_data, 'hex'), ''), "
                            "sboxes IS NOT NULL OR parray IS NOT NULL, "
                            "coalesce(encode(key_blob, 'hex'), ''), key_patched FROM zarn.subscribers "
                            "WHERE mac < '0000aa000000' ORDER BY id"));
  }
};

// Splits a psql row on '|'; getline drops an empty last field, so "a|" gives one field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string p; std::getline(in, p, '|');) parts.push_back(p);
  return parts;
}

TEST_F(PatchDbTest, TwoRunsEncipherEachKeyExactlyOnceAndKeepNoPlainKey) {
  const std::string database = "ZarnSetupB";
  MakeDatabase("ZarnSetupB", database, "zarnpc_setup_b");
  AddSubscribers(database, 1200);
  // Gives every row with plain key data a stored schedule, so the test can see the patch clear it.
  AdminQuery(database, "UPDATE zarn.subscribers SET sboxes = '\\x01', parray = '\\x02' "
                       "WHERE key_data IS NOT NULL");
  // Taken before any patching, to compare each row's original key with what the patch stored.
  const std::vector<std::string> before = Keys(database);
  ASSERT_EQ(before.size(), 1200u);
  const std::string others =
      AdminQuery(database, "SELECT mac, encode(key_blob, 'hex'), key_patched FROM zarn.subscribers "
                           "WHERE mac >= '0000aa000000' ORDER BY mac");
  // The patch state reads 0 before any run and, below, 1 after.
  EXPECT_EQ(AdminQuery(database, "SELECT p_patched FROM zarn.sp_GetKeyPatchState()"), "0\n");

  ASSERT_EQ(RunKeldrin(), 0) << testsupport::ReadFile(paths_.scriptLog);
  const std::vector<std::string> first = Keys(database);
  ASSERT_EQ(first.size(), 1200u);
  ASSERT_EQ(RunKeldrin(), 0);
  // The second run must find nothing left to patch and leave every row as the first run left it.
  EXPECT_EQ(Keys(database), first);  // nothing enciphered a second time
  EXPECT_EQ(AdminQuery(database, "SELECT mac, encode(key_blob, 'hex'), key_patched FROM "
                                 "zarn.subscribers WHERE mac >= '0000aa000000' ORDER BY mac"),
            others);
  EXPECT_EQ(AdminQuery(database, "SELECT p_patched FROM zarn.sp_GetKeyPatchState()"), "1\n");

  UseInstallationKeys();
  std::set<std::vector<std::uint8_t>> vectors;
  for (std::size_t i = 0; i < first.size(); ++i) {
    // before and first pair up row by row because both are ordered by id, which the check on
    // now[0] confirms.
    const std::vector<std::string> was = Fields(before[i]), now = Fields(first[i]);
    ASSERT_EQ(now.size(), 5u) << first[i];
    EXPECT_EQ(now[0], was[0]);
    // psql prints an empty string for the coalesced NULL key_data and "f" for the false schedule
    // test.
    EXPECT_EQ(now[1], "") << "no plain key remains";
    EXPECT_EQ(now[2], "f") << "nor its schedule";
    EXPECT_EQ(now[4], "t");
    const std::vector<std::uint8_t> key = Hex(was[1]), blob = Hex(now[3]);
    ASSERT_EQ(key.size(), 256u);
    ASSERT_EQ(blob.size(), kSecureKeyBlobSize);
    SubscriberKeys keys;
    // The blob is deciphered with the installation keys set just above and must give back the
    // original 256-byte key.
    ASSERT_TRUE(DecryptSubscriberKeys(blob.data(), keys)) << now[0];
    EXPECT_TRUE(std::equal(key.begin(), key.end(), keys.keyData)) << now[0];
    // Keeps each blob's first 16 bytes; the count check after the loop requires them all to
    // differ.
    vectors.insert(std::vector<std::uint8_t>(blob.begin(), blob.begin() + 16));
  }
  EXPECT_EQ(vectors.size(), 1200u);

  const std::vector<std::string> log = Lines(testsupport::ReadFile(paths_.scriptLog));
  ASSERT_GE(log.size(), 2u);
  // Each of the two runs appended one success line, so the log's last two lines are theirs.
  EXPECT_TRUE(log[log.size() - 2].ends_with(" DBSecurity Patch success."));
  EXPECT_TRUE(log.back().ends_with(" DBSecurity Patch success."));
}

// Equal only when the key data, the S-boxes and the P-array all match.
bool SameKeys(const SubscriberKeys& a, const SubscriberKeys& b) {
  return std::equal(std::begin(a.keyData), std::end(a.keyData), b.keyData) &&
         std::equal(std::begin(a.sBoxes), std::end(a.sBoxes), b.sBoxes) &&
         std::equal(std::begin(a.pArray), std::end(a.pArray), b.pArray);
}

TEST_F(PatchDbTest, APatchedDatabaseIsReadAndRegisteredEncipheredByAPlainReceiver) {
  const std::string database = "ZarnSetupE";
  MakeDatabase("ZarnSetupE", database, "zarnpc_setup_e");
  AddSubscribers(database, 2);
  // Row 0 is the communicator with id lowest, mac "000000000001"; its plain key is kept before the
  // patch removes it.
  const std::vector<std::uint8_t> key = Hex(Fields(Keys(database).at(0))[1]);
  ASSERT_EQ(key.size(), 256u);
  ASSERT_EQ(RunKeldrin(), 0) << testsupport::ReadFile(paths_.scriptLog);

  // The receiver as it runs with plain key storage ("SUB_SECURE_=0").
  UseInstallationKeys();
  // Fills the shared login values the QueryMaker connects with.
  ASSERT_TRUE(GetDBLogin(DBDataSource, DBUserName, DBPassword));
  const DataOptions saved = GetDataOptions();
  DataOptions options = saved;
  // Reads and writes run as a receiver set for plain key storage, whose options are put back at
  // the end.
  options.secureKeyMode = false;
  SetDataOptions(options);
  QueryMaker db;
  ASSERT_TRUE(QueryMaker::getDBValid());

  // The patched row gives the key and schedule the alarm's cipher is made of.
  const std::uint8_t patched[6] = {0, 0, 0, 0, 0, 1};
  SubscriberRec rec;
  SubscriberKeys keys, expected;
  bool valid = false;
  // The patched row must still give its plain key and the Blowfish schedule made from it.
  EXPECT_EQ(db.Subscribers().GetAllSubscriberParams(patched, rec, &keys, valid).Value(), 1);
  EXPECT_TRUE(valid);
  MakeBlowfishSchedule(key.data(), expected);
  EXPECT_TRUE(SameKeys(keys, expected));

  // A re-registration of it and a new communicator store only the
  // enciphered form, which is read back.
  std::uint8_t registration[kRegistrationRecSize] = {};
  for (std::size_t i = 0; i < SubscriberKeys::kKeySize; ++i) {
    // Fills the key part of the record with 1, 4, 7, ...; the cast keeps the low byte, so i = 100
    // gives 301 - 256 = 45.
    registration[kRegistrationKeyOffset + i] = static_cast<std::uint8_t>(i * 3 + 1);
  }
  // Saving over the existing subscriber returns the same id.
  EXPECT_EQ(
      db.Subscribers().SaveSubscriber("000000000001", 1, registration, rec.subscriberId).Value(),
      rec.subscriberId);
  // A new mac with no id must produce a new row.
  EXPECT_TRUE(db.Subscribers()
                  .SaveSubscriber("0000000000ee", 0, registration, DbId::None())
                  .Value()
                  .IsRow());
  // Both saves stored only a 288-byte blob, with no plain key or schedule.
  EXPECT_EQ(AdminQuery(database, "SELECT mac, key_data IS NULL AND sboxes IS NULL AND parray IS NULL, "
                                 "length(key_blob) FROM zarn.subscribers "
                                 "WHERE mac IN ('000000000001', '0000000000ee') ORDER BY mac"),
            "000000000001|t|288\n0000000000ee|t|288\n");
  MakeBlowfishSchedule(registration + kRegistrationKeyOffset, expected);
  const std::uint8_t fresh[6] = {0, 0, 0, 0, 0, 0xee};
  SubscriberRec freshRec;
  // The new row reads back as the schedule of the key it was registered with.
  EXPECT_EQ(db.Subscribers().GetAllSubscriberParams(fresh, freshRec, &keys, valid).Value(), 1);
  EXPECT_TRUE(valid);
  EXPECT_TRUE(SameKeys(keys, expected));

  // The database refuses plain key data from a receiver that did not ask.
  EXPECT_EQ(AdminQuery(database,
                       "CREATE FUNCTION pg_temp.try_plain() RETURNS text LANGUAGE plpgsql AS $f$ BEGIN "
                       "PERFORM zarn.save_subscriber(NULL, 0::smallint, '0000000000ef', 0, 0, '0001', "
                       "1, 0, 0, '\\x00'::bytea, NULL, NULL, NULL); RETURN 'stored'; "
                       "EXCEPTION WHEN OTHERS THEN RETURN 'refused'; END $f$; SELECT pg_temp.try_plain()"),
            "refused\n");
  SetDataOptions(saved);
}

TEST_F(PatchDbTest, UnusableKeyDataAndNoDatabaseAreFailures) {
  // No stored parameters and no data source yet.
  ASSERT_EQ(RunKeldrin(), 1);
  EXPECT_TRUE(testsupport::ReadFile(paths_.scriptLog).ends_with(" DBSecurity Database Connect failed.\n"));

  const std::string database = "ZarnSetupC";
  MakeDatabase("ZarnSetupC", database, "zarnpc_setup_c");
  AddSubscribers(database, 3);
  // Cuts one communicator's key data to 255 bytes, one short of the 256 expected.
  AdminQuery(database, "UPDATE zarn.subscribers SET key_data = substr(key_data, 1, 255) "
                       "WHERE mac = '000000000002'");
  ASSERT_EQ(RunKeldrin(), 1);
  EXPECT_TRUE(testsupport::ReadFile(paths_.scriptLog).ends_with(" DBSecurity Patch failed.\n"));
  // The short row stays unpatched with its plain key, while the rows before and after it are still
  // patched.
  EXPECT_EQ(AdminQuery(database, "SELECT mac, key_patched, key_blob IS NULL, key_data IS NULL "
                                 "FROM zarn.subscribers WHERE mac < '0000aa000000' ORDER BY mac"),
            "000000000001|t|f|t\n000000000002|f|t|f\n000000000003|t|f|t\n");
  const std::string sqlLog = SqlLog();
  EXPECT_NE(sqlLog.find("SQLGetData: Expected 256, recved 255 for 000000000002."), std::string::npos)
      << sqlLog;
}

TEST_F(PatchDbTest, AnAnswerWithInformationFailsTheBatchAndSavesNothing) {
  const std::string database = "ZarnSetupD";
  MakeDatabase("ZarnSetupD", database, "zarnpc_setup_d");
  AddSubscribers(database, 5);
  // A save procedure that stores the row, then sends a notice: the driver's
  // answer becomes a success with information.
  AdminQuery(database,
             "CREATE OR REPLACE FUNCTION zarn.sp_SaveSubscriberPatch(p_id bigint, p_blob bytea) "
             "RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp AS $$ "
             "BEGIN UPDATE subscribers s SET key_blob = p_blob, key_patched = true WHERE s.id = p_id; "
             "RAISE NOTICE 'saved %', p_id; END $$");
  ASSERT_EQ(RunKeldrin(), 1);
  EXPECT_TRUE(testsupport::ReadFile(paths_.scriptLog).ends_with(" DBSecurity Patch failed.\n"));
  // No row may be patched, nor hold both a blob and plain key data, so even the updates the
  // procedure made were not kept.
  EXPECT_EQ(AdminQuery(database, "SELECT count(*) FROM zarn.subscribers WHERE key_patched "
                                 "OR (key_blob IS NOT NULL AND key_data IS NOT NULL)"),
            "0\n");
  const std::string sqlLog = SqlLog();
  EXPECT_NE(sqlLog.find("SQLExecute(call sp_SaveSubscriberPatch) Failed"), std::string::npos) << sqlLog;
  // The notice's own text reaches the SQL log.
  EXPECT_NE(sqlLog.find("saved"), std::string::npos) << sqlLog;
}

}  // namespace
