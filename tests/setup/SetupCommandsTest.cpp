/*
 * Tests the builders that turn setup parameters into ProcessCommand values (argument vector,
 * variables to set and unset, standard input, output file and mode) for psql, pg_isready,
 * dpkg-query, apt-get and the patch program. It also tests the readers of their results:
 * pg_isready exit statuses, server_version_num output and dpkg status text. It covers the server
 * host:port text as well, and the rules for SQL and data-source names. None of it starts a
 * process; every check compares the built values exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "setup/SetupCommands.h"

namespace {

// True when item occurs anywhere in list.
bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The second and third cases put quotes, spaces, a leading dash and SQL-like text in the database
// and login, which must come through only inside "-v NAME=value" arguments, never as options of
// their own.
TEST(SetupCommandsTest, DatabaseScriptArgumentVectors) {
  struct Case {
    std::string host, port, adminPassword, database, appLogin;
    std::vector<std::string> expected;
  } cases[] = {
      {"db1", "", "", "PCZarn", "OrvalinkApp",
       {"/usr/bin/psql", "-X", "-w", "-q", "-v", "ON_ERROR_STOP=1", "--host=db1",
        "--username=admin", "--dbname=postgres", "--file=-", "-v",
        "VerVar=3.2.6.15", "-v", "DB=PCZarn", "-v", "UserParam=OrvalinkApp"}},
      {"h", "5433", "adm;pw", "my\"db", "app user",
       {"/usr/bin/psql", "-X", "-w", "-q", "-v", "ON_ERROR_STOP=1", "--host=h", "--port=5433",
        "--username=admin", "--dbname=postgres", "--file=-", "-v",
        "VerVar=3.2.6.15", "-v", "DB=my\"db", "-v", "UserParam=app user"}},
      {"h", "", "Adm!n", "-Ddb", "--login=x' OR 1=1",
       {"/usr/bin/psql", "-X", "-w", "-q", "-v", "ON_ERROR_STOP=1", "--host=h",
        "--username=admin", "--dbname=postgres", "--file=-", "-v",
        "VerVar=3.2.6.15", "-v", "DB=-Ddb", "-v", "UserParam=--login=x' OR 1=1"}},
  };
  for (const Case& c : cases) {
    // Positional fields follow ScriptArguments' declaration order; the admin password, verifier,
    // script text and log path each must surface only where the expectations below look for them.
    ScriptArguments args{c.host,     c.port,         "admin",        c.adminPassword,
                         c.database, c.appLogin,     "SCRAM-SHA-256$4096:abc", "3.2.6.15",
                         "SELECT 1;\n", "/var/lib/zarnpc/PCZarnDBSetupResult.log", ""};
    const ProcessCommand command = DatabaseScriptCommand(args);
    EXPECT_EQ(command.argv, c.expected) << c.database;
    EXPECT_EQ(command.input, "SELECT 1;\n");
    // kReplace rewrites the script log on each run, unlike the append mode of the package install.
    EXPECT_EQ(command.output, OutputMode::kReplace);
    EXPECT_EQ(command.outputPath, "/var/lib/zarnpc/PCZarnDBSetupResult.log");
    // The admin password may reach psql only through the environment, never through any argument.
    for (const std::string& a : command.argv) {
      if (!c.adminPassword.empty()) {
        EXPECT_EQ(a.find(c.adminPassword), std::string::npos);
      }
    }
    using Env = std::pair<std::string, std::string>;
    // The verifier goes to the script as the PwdParam variable, not on the command line.
    EXPECT_TRUE(std::find(command.setEnv.begin(), command.setEnv.end(),
                          Env{"PwdParam", "SCRAM-SHA-256$4096:abc"}) != command.setEnv.end());
    // With no admin password, PGPASSWORD is unset so an inherited value cannot be used, and it is
    // never set.
    if (c.adminPassword.empty()) {
      EXPECT_TRUE(Has(command.unsetEnv, "PGPASSWORD"));
      for (const auto& [name, value] : command.setEnv) EXPECT_NE(name, "PGPASSWORD");
    } else {
      EXPECT_TRUE(std::find(command.setEnv.begin(), command.setEnv.end(),
                            Env{"PGPASSWORD", c.adminPassword}) != command.setEnv.end());
    }
  }
}

// As the account that owns this machine's own server, psql runs through
// runuser; over the network it runs itself. Either way the version check
// asks nothing but the server's version number.
TEST(SetupCommandsTest, ServerVersionCheckArgumentVectors) {
  ScriptArguments args;
  args.host = "db1";
  args.port = "5433";
  args.adminLogin = "admin";
  args.adminPassword = "pw";
  const std::vector<std::string> options = {"--no-align", "--tuples-only",
                                            "--command=SHOW server_version_num"};
  std::vector<std::string> expected = {"/usr/bin/psql", "-X", "-w", "-q", "-v", "ON_ERROR_STOP=1",
                                       "--host=db1", "--port=5433", "--username=admin",
                                       "--dbname=postgres"};
  expected.insert(expected.end(), options.begin(), options.end());
  EXPECT_EQ(ServerVersionCommand(args).argv, expected);
  EXPECT_EQ(ServerVersionCommand(args).setEnv,
            (std::vector<std::pair<std::string, std::string>>{{"PGPASSWORD", "pw"}}));

  // A local server uses the socket folder as host and no port; with runAs set, the argv gains a
  // runuser prefix for that account, and PGPASSWORD is unset rather than passed.
  args.host = kLocalServerSocketDir;
  args.port = "";
  args.adminLogin = args.runAs = kLocalServerAccount;
  args.adminPassword = "";
  const ProcessCommand local = ServerVersionCommand(args);
  expected = {"/usr/sbin/runuser", "-u", "postgres", "--", "/usr/bin/psql", "-X", "-w", "-q",
              "-v", "ON_ERROR_STOP=1", "--host=/var/run/postgresql", "--username=postgres",
              "--dbname=postgres"};
  expected.insert(expected.end(), options.begin(), options.end());
  EXPECT_EQ(local.argv, expected);
  EXPECT_EQ(local.unsetEnv, std::vector<std::string>{"PGPASSWORD"});
}

// pg_isready asks only whether a server answers there, over the network or
// on this machine's socket folder; its exit status tells the answer.
TEST(SetupCommandsTest, ServerReadyCheck) {
  ScriptArguments args;
  args.host = "db1";
  args.port = "5433";
  args.adminLogin = "admin";
  args.adminPassword = "pw";
  // pg_isready gets only host and port: no user name, no password variable.
  const ProcessCommand remote = ServerReadyCommand(args);
  EXPECT_EQ(remote.argv, (std::vector<std::string>{"/usr/bin/pg_isready", "--quiet",
                                                   "--timeout=5", "--host=db1", "--port=5433"}));
  EXPECT_TRUE(remote.setEnv.empty());
  args.host = kLocalServerSocketDir;
  args.port = "";
  args.runAs = kLocalServerAccount;
  EXPECT_EQ(ServerReadyCommand(args).argv,
            (std::vector<std::string>{"/usr/bin/pg_isready", "--quiet", "--timeout=5",
                                      "--host=/var/run/postgresql"}));
  // Statuses follow pg_isready's: 0 accepting, 1 rejecting connections, 2 no response; 3 and a
  // process that never started both map to kUnknown.
  const std::pair<int, ServerAnswer> answers[] = {
      {0, ServerAnswer::kAnswers}, {1, ServerAnswer::kStarting}, {2, ServerAnswer::kNoAnswer},
      {3, ServerAnswer::kUnknown}, {kProcessNotStarted, ServerAnswer::kUnknown}};
  for (const auto& [status, answer] : answers) EXPECT_EQ(ServerAnswerOf(status), answer) << status;
}

TEST(SetupCommandsTest, ServerMajorVersions) {
  const struct {
    const char* output;
    int major;
  } cases[] = {
      {"150014\n", 15}, {"90624", 9}, {"160000\r\n", 16}, {"", -1}, {"15.4", -1},
      {"abc", -1},       {"0\n", -1},  {"150014 x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerMajorVersion(c.output), c.major) << c.output;
}

TEST(SetupCommandsTest, PackageAndPatchArgumentVectors) {
  // With db:Status-Abbrev, dpkg-query prints a three-character state such as "ii ".
  EXPECT_EQ(PackageCheckCommand("odbc-postgresql").argv,
            (std::vector<std::string>{"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Abbrev}",
                                      "odbc-postgresql"}));
  // One apt-get call installs every listed package, with no prompts and its output appended to the
  // given log.
  const ProcessCommand install = PackageInstallCommand({"unixodbc", "odbc-postgresql"}, "/l/p.log");
  EXPECT_EQ(install.argv, (std::vector<std::string>{"/usr/bin/apt-get", "install", "-y",
                                                    "--no-install-recommends", "unixodbc",
                                                    "odbc-postgresql"}));
  EXPECT_EQ(install.setEnv,
            (std::vector<std::pair<std::string, std::string>>{{"DEBIAN_FRONTEND", "noninteractive"}}));
  EXPECT_EQ(install.output, OutputMode::kAppend);
  EXPECT_EQ(install.outputPath, "/l/p.log");
  EXPECT_EQ(PatchToolCommand("/opt/bin/Keldrin", "/l/r.log").argv,
            (std::vector<std::string>{"/opt/bin/Keldrin", "/l/r.log"}));
}

TEST(SetupCommandsTest, PackageStates) {
  // Only "ii " counts; other states, an empty text and a short "i" do not.
  EXPECT_TRUE(PackageInstalled("ii "));
  for (const char* state : {"un ", "rc ", "iU ", "", "i"}) EXPECT_FALSE(PackageInstalled(state)) << state;
}

TEST(SetupCommandsTest, ServerTexts) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"db1", true, "db1", ""},
      {"127.0.0.1:5433", true, "127.0.0.1", "5433"},
      {"db-2.example_x", true, "db-2.example_x", ""},
      {"", false, "", ""},
      {"h:", false, "", ""},
      {"h:0", false, "", ""},
      {"h:65536", false, "", ""},
      {"h:12a", false, "", ""},
      {"-h", false, "", ""},
      {"machine\\instance", false, "", ""},
      {"a,b", false, "", ""},
      {"h;x=1", false, "", ""},
      {"h p", false, "", ""},
  };
  // Accepted texts are a name or an address with an optional port of digits in 1..65535. Empty
  // text, an empty or zero or out-of-range port, a leading dash, a backslash, a comma, a semicolon
  // or a space are refused.
  for (const Case& c : cases) {
    // Prefilled with "?" so a pass shows both outputs were written, the port as empty when none
    // was given.
    std::string host = "?", port = "?";
    EXPECT_EQ(ParseServerText(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(SetupCommandsTest, NameRules) {
  EXPECT_TRUE(IsValidSqlName("PCZarn"));
  EXPECT_TRUE(IsValidSqlName("my\"db 'x'"));
  // 63 characters pass and 64 fail, PostgreSQL's identifier length; quotes and spaces are allowed,
  // a newline or embedded NUL is not.
  EXPECT_TRUE(IsValidSqlName(std::string(63, 'a')));
  EXPECT_FALSE(IsValidSqlName(std::string(64, 'a')));
  EXPECT_FALSE(IsValidSqlName(""));
  EXPECT_FALSE(IsValidSqlName("a\nb"));
  EXPECT_FALSE(IsValidSqlName(std::string("a\0b", 3)));

  EXPECT_TRUE(IsValidDsnName("PCZarn"));
  EXPECT_TRUE(IsValidDsnName("Zarn PC-1.test_x"));
  // Data-source names allow letters, digits, space, dash, dot and underscore up to 32 characters;
  // brackets, '=', ';', a quote, a newline and empty names are refused.
  EXPECT_FALSE(IsValidDsnName(std::string(33, 'a')));
  for (const char* bad : {"", "a]b", "[a", "a\nb", "a=b", "a;b", "a\"b"}) {
    EXPECT_FALSE(IsValidDsnName(bad)) << bad;
  }
}

}  // namespace
