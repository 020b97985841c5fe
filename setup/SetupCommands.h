#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "setup/ProcessRunner.h"

// The command lines of the setup program, as argument vectors, and the
// checks of the names an operator types before they reach one. Pure
// functions: nothing here runs a program.

inline constexpr char kPsqlPath[] = "/usr/bin/psql";
inline constexpr char kDpkgQueryPath[] = "/usr/bin/dpkg-query";
inline constexpr char kAptGetPath[] = "/usr/bin/apt-get";
inline constexpr char kRunuserPath[] = "/usr/sbin/runuser";
inline constexpr char kPgIsReadyPath[] = "/usr/bin/pg_isready";
// The socket folder of this machine's own PostgreSQL server (Debian's), and
// the account that owns that server, which is its administrator there.
inline constexpr char kLocalServerSocketDir[] = "/var/run/postgresql";
inline constexpr char kLocalServerAccount[] = "postgres";

// A server as typed: "host" or "host:port". The host is a name or an IPv4
// address (letters, digits, '.', '-', '_', not starting with '-'); the port
// 1 to 65535. False, leaving the outputs unspecified, for anything else.
bool ParseServerText(std::string_view text, std::string& host, std::string& port);

// A database or login name: 1 to 63 bytes of UTF-8 (the server's limit for
// a name) without control characters. Any other character is allowed: the
// names are always quoted where they are used.
bool IsValidSqlName(std::string_view name);

// A data-source name: 1 to 32 characters of letters, digits, ' ', '_', '.'
// and '-'.
bool IsValidDsnName(std::string_view name);

// `dpkg-query -W -f=${db:Status-Abbrev} <package>`: prints "ii " for an
// installed package.
ProcessCommand PackageCheckCommand(const std::string& package);
// True when the output of PackageCheckCommand says the package is installed.
bool PackageInstalled(std::string_view checkOutput);
// `apt-get install -y --no-install-recommends <packages>` without questions
// (DEBIAN_FRONTEND=noninteractive), its output appended to `logPath`.
ProcessCommand PackageInstallCommand(const std::vector<std::string>& packages,
                                     const std::string& logPath);

// What one run of the database script needs.
struct ScriptArguments {
  std::string host, port;         // port "" for the default
  std::string adminLogin, adminPassword;
  std::string database, appLogin;
  std::string appVerifier;        // SCRAM verifier of the application password
  std::string version;            // the setup program's version text
  std::string script;             // the script's text (ReadScriptText)
  std::string logPath;
  // "" for a login over the network; else the account that owns this
  // machine's own server: psql then runs as that account (runuser) and
  // connects through the server's socket folder (`host`), which admits it
  // without a password.
  std::string runAs;
};
// psql with the script on its standard input: no start-up file, never a
// password prompt, stop at the first error; options as --name=value so that
// no value can become an option; the names as psql variables (quoted by the
// script). The admin password goes in PGPASSWORD (removed from the
// environment when empty), the verifier in PwdParam; the log is replaced.
ProcessCommand DatabaseScriptCommand(const ScriptArguments& args);

// psql asking the server of `args` (its host, port, administrator and
// runAs; the password as for DatabaseScriptCommand) for its version number
// (server_version_num, such as 150014) on standard output.
ProcessCommand ServerVersionCommand(const ScriptArguments& args);
// The major version in ServerVersionCommand's output (15 for "150014"), or
// -1 when the output is no version number.
int ServerMajorVersion(std::string_view output);

// pg_isready asking whether a server answers at the host (or socket
// folder) and port of `args`, whatever it would say to a login; at most 5 s.
ProcessCommand ServerReadyCommand(const ScriptArguments& args);
// What pg_isready's exit status says of the server.
enum class ServerAnswer {
  kAnswers,      // it answers (so a failed login was refused by it)
  kStarting,     // it answers but takes no connections yet (starting, stopping)
  kNoAnswer,     // nothing answers at that address
  kUnknown,      // pg_isready could not ask
};
ServerAnswer ServerAnswerOf(int readyStatus);

// The patch program with the path of the result log it appends to.
ProcessCommand PatchToolCommand(const std::string& programPath, const std::string& logPath);

