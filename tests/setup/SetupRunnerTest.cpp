/*
 * Runs SetupRunner::Go from start to finish over fakes for the UI, the process runner, the
 * data-source store and the login tester, inside a temporary home holding the script, the patch
 * program and the configuration files. Bench builds that home and a record loaded through
 * LoadSetupDBParams. Each test adjusts the fakes or the request, calls Go, then checks the
 * outcome, the recorded commands in order, the data-source writes, the messages and what
 * LoadDBParams reads back. The cases fix the order of steps: name and password checks, login
 * tests, package checks and installs, then scripts and data-source writes, and the patch program
 * last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include "data/DBConnectParams.h"
#include "data/ServicePassword.h"
#include "foundation/ConfigFile.h"
#include "foundation/InstallSettings.h"
#include "tests/setup/support/SetupFakes.h"
#include "tests/support/TempHome.h"

namespace {

using setuptest::FakeDsnStore;
using setuptest::FakeLoginTester;
using setuptest::FakeRunner;
using setuptest::FakeUi;

// Turns a NUL-terminated UTF-16 record field into UTF-8 for comparison.
std::string Text(const char16_t* field) { return ToUtf8(std::u16string_view(field)); }

// The sequence over fakes, in a temporary program and configuration folder
// holding a script and a patch program.
struct Bench {
  // The script gets 0644 and the patch 0755 so both pass the owner-only-write check; later tests
  // loosen these modes to see the refusals.
  Bench() {
    paths.scriptPath = home.Home() + "setup.sql";
    paths.patchProgram = home.Home() + "Keldrin";
    paths.packageLog = home.Home() + "PCZarnDatabaseResult.log";
    paths.scriptLog = home.Home() + "PCZarnDBSetupResult.log";
    paths.version = "3.2.6.15";
    paths.mayInstall = true;
    testsupport::WriteFile(paths.scriptPath, "-- script\n");
    testsupport::WriteFile(paths.patchProgram, "#!/bin/true\n");
    ::chmod(paths.scriptPath.c_str(), 0644);
    ::chmod(paths.patchProgram.c_str(), 0755);
    // Servers the login tester knows answer with major version 15; one missing from this map fails
    // its login test.
    logins.results = {{"db1", 15}, {"db2:5433", 15}};
    // With nothing stored, fresh comes back true and the record holds the new-installation
    // defaults checked below.
    fresh = LoadSetupDBParams(dsns, record);
  }
  SetupOutcome Go(const SetupRequest& request) {
    SetupRunner setup(ui, runner, dsns, logins, paths);
    // Each call builds its own SetupRunner over the same fakes, so the fakes keep what earlier
    // calls recorded until a test clears it.
    return setup.Go(request, record, fresh);
  }
  // A record with a stored password, so no question is asked.
  void Stored(const std::u16string& password) {
    // A stored password on a record that is not fresh means Go asks no password question.
    fresh = false;
    std::copy(password.begin(), password.end(), record.password);
  }

  testsupport::TempHome home;
  SetupPaths paths;
  FakeUi ui;
  FakeRunner runner;
  FakeDsnStore dsns;
  FakeLoginTester logins;
  DBConnectParams record;
  bool fresh = false;
};

// A request touching every step: main and mirror server, each with its own login, the data
// sources, the database and the mirror.
SetupRequest CreateBoth() {
  SetupRequest r;
  r.server = "db1";
  r.mirrorServer = "db2:5433";
  r.login = "admin";
  r.password = "Adm1n;pw";
  r.mirrorLogin = "madmin";
  r.mirrorPassword = "M1rror";
  r.dsn = true;
  r.createDatabase = true;
  r.createMirror = true;
  return r;
}

// The stored connection parameters, as a receiver program reads them.
DBConnectParams Stored() {
  DBConnectParams p;
  // Reads the saved parameters back without changing them, so the tests see exactly what the setup
  // wrote.
  LoadDBParams(p, DBParamsMigration::kReadOnly);
  return p;
}

// Gives the tests short names for Bench's parts; each is a reference, so changes reach the bench
// that Go uses.
class SetupRunnerTest : public ::testing::Test {
 protected:
  Bench b_;
  FakeUi& ui_ = b_.ui;
  FakeRunner& runner_ = b_.runner;
  FakeDsnStore& dsns_ = b_.dsns;
  FakeLoginTester& logins_ = b_.logins;
  SetupPaths& paths_ = b_.paths;
  DBConnectParams& record_ = b_.record;
  bool& fresh_ = b_.fresh;
  SetupOutcome Go(const SetupRequest& request) { return b_.Go(request); }
};

TEST_F(SetupRunnerTest, NewInstallationDefaults) {
  EXPECT_TRUE(fresh_);
  EXPECT_EQ(Text(record_.dsn), "PCZarn");
  EXPECT_EQ(Text(record_.initialCatalog), "PCZarn");
  EXPECT_EQ(Text(record_.userId), "OrvalinkApp");
  EXPECT_EQ(Text(record_.password), "");
}

TEST_F(SetupRunnerTest, ServersComeFromTheSystemDataSourceWhenNoneIsStored) {
  // No record is stored, so the system data source's server and database fill it.
  dsns_.stored = {"db9:5440", "0", "Other"};
  DBConnectParams record;
  EXPECT_TRUE(LoadSetupDBParams(dsns_, record));
  EXPECT_EQ(Text(record.dataSource), "db9:5440");
  EXPECT_EQ(Text(record.initialCatalog), "Other");
}

TEST_F(SetupRunnerTest, DataSourceOnlyWithoutLoginSkipsTestsAndScripts) {
  SetupRequest request;
  request.server = "db1";
  request.dsn = true;
  EXPECT_EQ(Go(request), SetupOutcome::kComplete);

  EXPECT_TRUE(logins_.tested.empty());
  EXPECT_TRUE(runner_.Of("/usr/bin/psql").empty());
  // Each of the three packages is checked once; all are present, so apt-get never runs.
  EXPECT_EQ(runner_.Of("/usr/bin/dpkg-query").size(), 3u);  // unixodbc, odbc-postgresql, postgresql-client
  EXPECT_TRUE(runner_.Of("/usr/bin/apt-get").empty());
  EXPECT_TRUE(runner_.Of(paths_.patchProgram).empty());
  // One user data source is written first, then the system one.
  ASSERT_EQ(dsns_.writes.size(), 2u);
  EXPECT_FALSE(dsns_.writes[0].system);
  EXPECT_TRUE(dsns_.writes[1].system);
  EXPECT_EQ(dsns_.writes[1].dsn, "PCZarn");
  EXPECT_EQ(dsns_.writes[1].info.server, "db1");
  EXPECT_EQ(dsns_.writes[1].info.failover, "");
  EXPECT_EQ(dsns_.writes[1].info.database, "PCZarn");
  // A new installation: the shipped default is offered, the entry is stored.
  EXPECT_EQ(ui_.passwordQuestions, 1);
  EXPECT_EQ(ui_.offered, u"QuillorBest");
  const DBConnectParams stored = Stored();
  EXPECT_EQ(Text(stored.dataSource), "db1");
  // The stored password is the fake UI's answer, not the default it was offered.
  EXPECT_EQ(Text(stored.password), "Fresh;Pass}1");
  EXPECT_EQ(ui_.Texts(), std::vector<std::string>{"SQLSetup Complete."});
  // The progress steps, in order; busy is off again at the end.
  EXPECT_EQ(ui_.progress, (std::vector<int>{10, 20, 40, 50, 70, 90, 100}));
  EXPECT_FALSE(ui_.busy);
  InstallSettings settings;
  EXPECT_TRUE(ReadInstallSettings(settings).ok());
  // The built-in operator has the installation's default password, protected.
  unsigned char builtIn[kServicePasswordRoom];
  std::size_t length = 0;
  // The built-in operator's protected password is read as binary from the configuration and must
  // match the installation default.
  ASSERT_TRUE(ConfigFile().ReadRegBinary(kRegRootLocalMachine, "0", kServicePasswordValue, builtIn,
                                         sizeof builtIn, length));
  EXPECT_TRUE(ServicePasswordMatches(builtIn, length, u"Drovesta"));
}

TEST_F(SetupRunnerTest, CancelledPasswordOfANewInstallationChangesNothing) {
  ui_.cancelPassword = true;
  // Going back on a cancelled question runs no command, writes nothing and leaves the record
  // fresh.
  EXPECT_EQ(Go(CreateBoth()), SetupOutcome::kBackToWindow);
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_TRUE(dsns_.writes.empty());
  EXPECT_TRUE(fresh_);
}

TEST_F(SetupRunnerTest, FullCreationRunsEveryStepInOrder) {
  EXPECT_EQ(Go(CreateBoth()), SetupOutcome::kComplete);
  // Each login test is keyed server/login, main server before mirror.
  EXPECT_EQ(logins_.tested, (std::vector<std::string>{"db1/admin", "db2:5433/madmin"}));

  const auto scripts = runner_.Of("/usr/bin/psql");
  ASSERT_EQ(scripts.size(), 2u);
  // Indices 0 to 5 hold psql and its fixed options, so the host is at 6; the mirror adds --port at
  // 7, moving the user name to 8.
  EXPECT_EQ(scripts[0]->argv.at(6), "--host=db1");
  EXPECT_EQ(scripts[0]->argv.at(7), "--username=admin");
  EXPECT_EQ(scripts[1]->argv.at(6), "--host=db2");
  EXPECT_EQ(scripts[1]->argv.at(7), "--port=5433");
  EXPECT_EQ(scripts[1]->argv.at(8), "--username=madmin");
  for (const ProcessCommand* c : scripts) {
    std::string verifier;
    for (const auto& [name, value] : c->setEnv) {
      if (name == "PwdParam") verifier = value;
    }
    // Each script carries a verifier, never the new password itself, and neither password appears
    // in any argument.
    EXPECT_TRUE(verifier.starts_with("SCRAM-SHA-256$4096:")) << verifier;
    EXPECT_EQ(verifier.find("Fresh;Pass}1"), std::string::npos);
    for (const std::string& a : c->argv) {
      EXPECT_EQ(a.find("Adm1n"), std::string::npos) << a;
      EXPECT_EQ(a.find("Fresh;Pass"), std::string::npos) << a;
    }
  }
  const auto patch = runner_.Of(paths_.patchProgram);
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0]->argv, (std::vector<std::string>{paths_.patchProgram, paths_.scriptLog}));
  // The patch runs after the data sources and the parameters are written.
  EXPECT_EQ(&runner_.commands.back(), patch[0]);
  ASSERT_EQ(dsns_.writes.size(), 2u);
  EXPECT_EQ(dsns_.writes[1].info.failover, "db2:5433");
  EXPECT_EQ(Text(Stored().failoverPartner), "db2:5433");
}

// This machine's own server as the account that owns it: the login test
// and the script run as that account through the server's socket folder,
// with no password anywhere; the data sources and parameters name
// "localhost", which the receiver reaches with its own login.
TEST_F(SetupRunnerTest, LocalAdminRunsAsTheServersAccountThroughItsSocket) {
  SetupRequest request;
  request.server = "localhost";
  request.login = "postgres";
  request.localAdmin = true;
  request.dsn = request.createDatabase = true;
  // On failure, the messages shown are printed to explain why.
  EXPECT_EQ(Go(request), SetupOutcome::kComplete) << ::testing::PrintToString(ui_.Texts());
  // The local admin has no login test; a version check run through runuser takes its place.
  EXPECT_TRUE(logins_.tested.empty());
  const auto asAccount = runner_.Of("/usr/sbin/runuser");
  ASSERT_EQ(asAccount.size(), 2u);
  const std::vector<std::string> connection = {
      "/usr/sbin/runuser", "-u", "postgres", "--", "/usr/bin/psql", "-X", "-w", "-q", "-v",
      "ON_ERROR_STOP=1", "--host=/var/run/postgresql", "--username=postgres", "--dbname=postgres"};
  for (const ProcessCommand* c : asAccount) {
    // Compares only the shared prefix, since the two commands differ after --dbname.
    EXPECT_TRUE(std::equal(connection.begin(), connection.end(), c->argv.begin()))
        << ::testing::PrintToString(c->argv);
    EXPECT_EQ(c->unsetEnv, std::vector<std::string>{"PGPASSWORD"});
  }
  EXPECT_EQ(asAccount[0]->argv.back(), "--command=SHOW server_version_num");
  // The script reaches psql on its standard input, so the server's account
  // need not read the script's folder.
  EXPECT_EQ(asAccount[1]->argv.at(13), "--file=-");
  // The script text goes in through standard input.
  EXPECT_EQ(asAccount[1]->input, "-- script\n");
  EXPECT_TRUE(runner_.Of("/usr/bin/psql").empty());
  ASSERT_EQ(dsns_.writes.size(), 2u);
  EXPECT_EQ(dsns_.writes[1].info.server, "localhost");
  EXPECT_EQ(Text(Stored().dataSource), "localhost");
  EXPECT_EQ(runner_.Of(paths_.patchProgram).size(), 1u);

  // A server that does not answer its account goes back, running nothing
  // but the question whether a server answers on the socket at all; the
  // message's first line says which it was, then psql's own words.
  const std::string failed = "Failed to connect to SQL server - ";
  const std::string server = "This machine's server (/var/run/postgresql)";
  struct Case {
    int psqlStatus;
    const char* version;
    const char* psqlErrors;
    int readyStatus;
    std::string message;
  } cases[] = {
      {2, "", "psql: error: connection to server on socket \"/var/run/postgresql/.s.PGSQL.5432\"\n"
              "\tfailed: No such file or directory\n", 2,
       failed + server + " does not answer.\npsql: error: connection to server on socket "
                "\"/var/run/postgresql/.s.PGSQL.5432\" failed: No such file or directory"},
      {2, "", "psql: error: FATAL:  Peer authentication failed for user \"postgres\"", 0,
       failed + server + " answers and refused the login postgres.\n"
                "psql: error: FATAL: Peer authentication failed for user \"postgres\""},
      {1, "", "runuser: user postgres does not exist", kProcessNotStarted,
       failed + "Server Name or Login/Password are incorrect.\nrunuser: user postgres does not exist"},
      {0, "not a number\n", "", 0, failed + server + " answers and refused the login postgres."},
  };
  for (const Case& c : cases) {
    runner_.commands.clear();
    ui_.messages.clear();
    runner_.psqlStatus = c.psqlStatus;
    runner_.serverVersion = c.version;
    runner_.psqlErrors = c.psqlErrors;
    runner_.readyStatus = c.readyStatus;
    EXPECT_EQ(Go(request), SetupOutcome::kBackToWindow);
    EXPECT_EQ(ui_.Texts(), std::vector<std::string>{c.message});
    // Only the version check and then pg_isready ran.
    ASSERT_EQ(runner_.commands.size(), 2u);
    EXPECT_EQ(runner_.commands[1].argv,
              (std::vector<std::string>{"/usr/bin/pg_isready", "--quiet", "--timeout=5",
                                        "--host=/var/run/postgresql"}));
  }
}

// A failed login test over the network says whether a server answers there
// (a server down or unreachable, or one that refused the login), with the
// driver's own text; the failover server's the same way.
TEST_F(SetupRunnerTest, AFailedLoginTestSaysWhetherTheServerAnswered) {
  const std::string refused = "connection to server at \"10.0.0.9\", port 5432 failed: Connection refused";
  const std::string password = "connection to server at \"10.0.0.9\", port 5432 failed: FATAL:  "
                               "password authentication failed for user \"admin\"";
  struct Case {
    bool mirror;
    std::string driverText;
    int readyStatus;
    // pg_isready status 2 gives "does not answer", 0 "refused the login", 1 "takes no connections
    // now", and 3 or a process that never started give the general message. An empty driver text
    // leaves the first line alone.
    std::string which;
  } cases[] = {
      {false, refused, 2, "The server 10.0.0.9 does not answer."},
      {false, password, 0, "The server 10.0.0.9 answers and refused the login admin."},
      {false, refused, 1, "The server 10.0.0.9 answers but takes no connections now."},
      {false, refused, 3, "Server Name or Login/Password are incorrect."},
      {false, "", kProcessNotStarted, "Server Name or Login/Password are incorrect."},
      {false, "", 2, "The server 10.0.0.9 does not answer."},
      {true, refused, 2, "The server db2:5433 does not answer."},
  };
  for (const Case& c : cases) {
    ui_.messages.clear();
    runner_.commands.clear();
    runner_.readyStatus = c.readyStatus;
    logins_.failure = c.driverText;
    SetupRequest request = CreateBoth();
    // Erasing the mirror from the results makes only its login test fail; otherwise the main
    // server becomes an unknown address.
    if (c.mirror) {
      logins_.results.erase("db2:5433");
    } else {
      request.server = "10.0.0.9";
    }
    EXPECT_EQ(Go(request), SetupOutcome::kBackToWindow);
    const std::string first =
        (c.mirror ? "Failed to connect to Mirror SQL server - " : "Failed to connect to SQL server - ") +
        c.which;
    EXPECT_EQ(ui_.Texts(),
              std::vector<std::string>{c.driverText.empty() ? first : first + "\n" + c.driverText})
        << c.driverText;
    ASSERT_EQ(runner_.commands.size(), 1u);
    // pg_isready gets the server text split into host and port, db2:5433 becoming two arguments.
    EXPECT_EQ(runner_.commands[0].argv,
              c.mirror ? (std::vector<std::string>{"/usr/bin/pg_isready", "--quiet", "--timeout=5",
                                                   "--host=db2", "--port=5433"})
                       : (std::vector<std::string>{"/usr/bin/pg_isready", "--quiet", "--timeout=5",
                                                   "--host=10.0.0.9"}));
    // Puts the mirror back for the next case.
    logins_.results["db2:5433"] = 15;
  }
}

TEST_F(SetupRunnerTest, LoginProblemsGoBackToTheWindow) {
  struct Case {
    void (*change)(SetupRequest&);
    const char* message;
  } cases[] = {
      {[](SetupRequest& r) { r.login.clear(); }, "Error - ReEnter Login and Password."},
      {[](SetupRequest& r) { r.mirrorLogin.clear(); }, "Error - ReEnter Mirror Login and Password."},
      {[](SetupRequest& r) { r.server = "bad"; },
       "Failed to connect to SQL server - The server bad answers and refused the login admin."},
      {[](SetupRequest& r) { r.mirrorServer = "bad"; },
       "Failed to connect to Mirror SQL server - The server bad answers and refused the login "
       "madmin."},
  };
  for (const Case& c : cases) {
    ui_.messages.clear();
    runner_.commands.clear();
    SetupRequest request = CreateBoth();
    c.change(request);
    EXPECT_EQ(Go(request), SetupOutcome::kBackToWindow) << c.message;
    EXPECT_EQ(ui_.Texts(), std::vector<std::string>{c.message});
    // Nothing runs but the question whether a server answers.
    for (const ProcessCommand& command : runner_.commands) {
      EXPECT_EQ(command.argv.at(0), "/usr/bin/pg_isready");
    }
    // Nothing is written and busy is off again when the setup goes back to the window.
    EXPECT_TRUE(dsns_.writes.empty());
    EXPECT_FALSE(ui_.busy);
  }
}

TEST_F(SetupRunnerTest, PackageFailuresEndTheSetupBeforeAnythingIsWritten) {
  struct Case {
    std::string missing;
    bool mayInstall;
    int aptStatus;
    const char* message;
  } cases[] = {
      {"odbc-postgresql", true, 100, "Error installing odbc-postgresql."},
      {"unixodbc", true, 3010, "Unknown Error 3010 installing odbc-postgresql."},
      {"odbc-postgresql", true, kProcessSignalBase + SIGINT, "User Cancelled Installation."},
      {"odbc-postgresql", false, 0, "Error installing odbc-postgresql."},
      {"postgresql-client", true, 100, "Error installing postgresql-client."},
      {"postgresql-client", true, 1, "Unknown Error 1 installing postgresql-client."},
  };
  for (const Case& c : cases) {
    ui_.messages.clear();
    runner_.commands.clear();
    // Only the named package reads as missing.
    runner_.packageStates = {{c.missing, "un "}};
    runner_.aptStatus = c.aptStatus;
    paths_.mayInstall = c.mayInstall;
    EXPECT_EQ(Go(CreateBoth()), SetupOutcome::kNotComplete) << c.message;
    EXPECT_EQ(ui_.Texts(), (std::vector<std::string>{c.message, "Exiting - SQLSetup Not Complete."}));
    const auto apt = runner_.Of("/usr/bin/apt-get");
    ASSERT_EQ(apt.size(), c.mayInstall ? 1u : 0u);
    if (c.mayInstall) {
      // Only the missing package is installed, as apt-get's last argument.
      EXPECT_EQ(apt[0]->argv.back(), c.missing);
    }
    EXPECT_TRUE(runner_.Of("/usr/bin/psql").empty());
    EXPECT_TRUE(dsns_.writes.empty());
    // A package failure leaves the stored parameters untouched.
    EXPECT_EQ(Text(Stored().dataSource), "");
  }
}

TEST_F(SetupRunnerTest, MissingPackagesAreInstalledAndTheSetupGoesOn) {
  // Every package reads as missing: the two driver packages go in one apt-get call, the client in
  // a second.
  runner_.packageState = "un ";
  EXPECT_EQ(Go(CreateBoth()), SetupOutcome::kComplete);
  const auto apt = runner_.Of("/usr/bin/apt-get");
  ASSERT_EQ(apt.size(), 2u);
  EXPECT_EQ(apt[0]->argv, (std::vector<std::string>{"/usr/bin/apt-get", "install", "-y",
                                                    "--no-install-recommends", "unixodbc",
                                                    "odbc-postgresql"}));
  EXPECT_EQ(apt[1]->argv.back(), "postgresql-client");
  EXPECT_EQ(apt[0]->outputPath, paths_.packageLog);
}

TEST_F(SetupRunnerTest, AFailedScriptStillWritesTheDataSourcesButSkipsThePatch) {
  // Both scripts still run when the first fails; the data sources and parameters are written, and
  // the patch is skipped.
  runner_.psqlStatus = 3;
  EXPECT_EQ(Go(CreateBoth()), SetupOutcome::kFailed);
  EXPECT_EQ(runner_.Of("/usr/bin/psql").size(), 2u);
  EXPECT_TRUE(runner_.Of(paths_.patchProgram).empty());
  EXPECT_EQ(dsns_.writes.size(), 2u);
  EXPECT_EQ(Text(Stored().dataSource), "db1");
  EXPECT_EQ(ui_.Texts(), std::vector<std::string>{"SQLSetup Failed."});
}

TEST(SetupRunnerFailureTest, LaterFailuresAreReportedAsFailure) {
  struct Case {
    const char* name;
    void (*arrange)(Bench&);
    std::vector<std::string> messages;
  } cases[] = {
      {"data source", [](Bench& b) { b.dsns.fail = true; }, {"SQLSetup Failed."}},
      {"patch", [](Bench& b) { b.runner.otherStatus = 1; }, {"SQLSetup Failed."}},
      {"patch not trusted", [](Bench& b) { ::chmod(b.paths.patchProgram.c_str(), 0777); },
       {"SQLSetup Failed."}},
      {"parameters", [](Bench& b) { testsupport::WriteFile(b.home.Etc() + "registry", "x"); },
       {"Error Saving Database Connect Parameters", "SQLSetup Failed."}},
  };
  for (const Case& c : cases) {
    Bench b;
    b.Stored(u"Stored1");
    c.arrange(b);
    EXPECT_EQ(b.Go(CreateBoth()), SetupOutcome::kFailed) << c.name;
    EXPECT_EQ(b.ui.Texts(), c.messages) << c.name;
  }
}

// A script others may change is not run: the setup names it and fails,
// still writing the data sources and the parameters.
TEST_F(SetupRunnerTest, AnUntrustedScriptIsNamedAndNotRun) {
  ::chmod(paths_.scriptPath.c_str(), 0666);
  // The refusal is shown once for each server's script, then the failure.
  EXPECT_EQ(Go(CreateBoth()), SetupOutcome::kFailed);
  EXPECT_TRUE(runner_.Of("/usr/bin/psql").empty());
  const std::vector<std::string> texts = ui_.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "The database script " + paths_.scriptPath +
                          ": missing, or not a file of root's (or this user's) that only its "
                          "owner may write");
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[2], "SQLSetup Failed.");
  // Both data sources are still written even though no script ran.
  EXPECT_EQ(dsns_.writes.size(), 2u);
}

TEST_F(SetupRunnerTest, UnusableNamesAreRefusedBeforeAnythingRuns) {
  for (char16_t* field : {record_.initialCatalog, record_.userId}) {
    ui_.messages.clear();
    DBConnectParams saved = record_;
    std::u16string bad = u"a\nb";
    // Clears the whole field first, since copy writes no terminator.
    std::fill(field, field + DBConnectParams::kFieldSize, u'\0');
    std::copy(bad.begin(), bad.end(), field);
    EXPECT_EQ(Go(CreateBoth()), SetupOutcome::kBackToWindow);
    EXPECT_EQ(ui_.Texts(), std::vector<std::string>{"Error - Invalid Database or Login Name."});
    EXPECT_TRUE(runner_.commands.empty());
    // Puts the record back so the next field is tested alone.
    record_ = saved;
  }
}

}  // namespace
