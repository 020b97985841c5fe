/*
 * Builds the setup program's command lines as ProcessCommand values and checks the server, SQL and
 * data-source names typed for them. Every psql run comes from AdminPsql, which puts the connection
 * options first and the caller's after, optionally prefixed by runuser, and passes the
 * administrator password only through PGPASSWORD. The remaining helpers read back what these
 * programs print or return: a package status, a server version number, a pg_isready exit status.
 */
#include "setup/SetupCommands.h"

#include <charconv>

namespace {

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

bool ParseServerText(std::string_view text, std::string& host, std::string& port) {
  // Only the first colon splits, so "host:1:2" gives the port "1:2", which the parse below
  // rejects.
  const std::size_t colon = text.find(':');
  const std::string_view h = text.substr(0, colon);
  const std::string_view p = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  // 253 bytes is the longest host name allowed; a leading '-' could be read as an option.
  if (h.empty() || h.size() > 253 || h.front() == '-') return false;
  for (char c : h) {
    if (!HostChar(c)) return false;
  }
  if (colon != std::string_view::npos) {
    unsigned value = 0;
    // from_chars also rejects a sign; the end check rejects trailing characters, and an
    // overflowing value fails through ec.
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (p.empty() || p.size() > 5 || ec != std::errc() || end != p.data() + p.size() ||
        value == 0 || value > 65535) {
      return false;
    }
  }
  // The outputs are assigned only once everything has passed.
  host = h;
  port = p;
  return true;
}

bool IsValidSqlName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  // Bytes 0x80 and above pass, so UTF-8 names are allowed.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsValidDsnName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    if (!HostChar(c) && c != ' ') return false;
  }
  return true;
}

ProcessCommand PackageCheckCommand(const std::string& package) {
  ProcessCommand command;
  command.argv = {kDpkgQueryPath, "-W", "-f=${db:Status-Abbrev}", package};
  return command;
}

// The trailing blank keeps a status such as "iii" or a plain "ii" from counting.
bool PackageInstalled(std::string_view checkOutput) { return checkOutput.starts_with("ii "); }

ProcessCommand PackageInstallCommand(const std::vector<std::string>& packages,
                                     const std::string& logPath) {
  ProcessCommand command;
  command.argv = {kAptGetPath, "install", "-y", "--no-install-recommends"};
  command.argv.insert(command.argv.end(), packages.begin(), packages.end());
  command.setEnv = {{"DEBIAN_FRONTEND", "noninteractive"}};
  command.outputPath = logPath;
  command.output = OutputMode::kAppend;
  return command;
}

namespace {

// psql connecting to the server of `args` as its administrator, with
// `options` after the connection's: as the server's own account through
// runuser when runAs is set.
ProcessCommand AdminPsql(const ScriptArguments& args, std::vector<std::string> options) {
  ProcessCommand command;
  // "--" ends runuser's own options, so psql's arguments are not taken as runuser's.
  if (!args.runAs.empty()) command.argv = {kRunuserPath, "-u", args.runAs, "--"};
  command.argv.insert(command.argv.end(), {kPsqlPath, "-X", "-w", "-q", "-v", "ON_ERROR_STOP=1",
                                          "--host=" + args.host});
  // With no port, psql uses its default.
  if (!args.port.empty()) command.argv.push_back("--port=" + args.port);
  command.argv.insert(command.argv.end(), {"--username=" + args.adminLogin, "--dbname=postgres"});
  command.argv.insert(command.argv.end(), options.begin(), options.end());
  if (args.adminPassword.empty()) {
    // Removing an inherited PGPASSWORD keeps it from being sent to the server in place of the
    // socket login.
    command.unsetEnv.push_back("PGPASSWORD");
  } else {
    command.setEnv.emplace_back("PGPASSWORD", args.adminPassword);
  }
  return command;
}

}  // namespace

ProcessCommand DatabaseScriptCommand(const ScriptArguments& args) {
  ProcessCommand command =
      AdminPsql(args, {"--file=-", "-v", "VerVar=" + args.version, "-v", "DB=" + args.database,
                       "-v", "UserParam=" + args.appLogin});
  // The verifier goes in the environment, not the argument vector.
  command.setEnv.emplace_back("PwdParam", args.appVerifier);
  command.input = args.script;
  command.outputPath = args.logPath;
  command.output = OutputMode::kReplace;
  return command;
}

ProcessCommand ServerVersionCommand(const ScriptArguments& args) {
  return AdminPsql(args, {"--no-align", "--tuples-only", "--command=SHOW server_version_num"});
}

int ServerMajorVersion(std::string_view output) {
  // Trailing line ends from psql are stripped before parsing.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
    output.remove_suffix(1);
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(output.data(), output.data() + output.size(), value);
  // An empty text, any other character or a value too large for unsigned gives -1.
  if (output.empty() || ec != std::errc() || end != output.data() + output.size()) return -1;
  // Example: 150014 / 10000 is 15 and 90624 gives 9; any value under 10000 gives 0, hence -1.
  const int major = static_cast<int>(value / 10000);
  return major > 0 ? major : -1;
}

ProcessCommand ServerReadyCommand(const ScriptArguments& args) {
  ProcessCommand command;
  // No login or runAs is used, so the answer says only whether something listens.
  command.argv = {kPgIsReadyPath, "--quiet", "--timeout=5", "--host=" + args.host};
  if (!args.port.empty()) command.argv.push_back("--port=" + args.port);
  return command;
}

ServerAnswer ServerAnswerOf(int readyStatus) {
  switch (readyStatus) {
    case 0: return ServerAnswer::kAnswers;
    case 1: return ServerAnswer::kStarting;
    case 2: return ServerAnswer::kNoAnswer;
    // Also covers pg_isready's 3, kProcessNotStarted and a status from a signal.
    default: return ServerAnswer::kUnknown;
  }
}

ProcessCommand PatchToolCommand(const std::string& programPath, const std::string& logPath) {
  ProcessCommand command;
  // Output stays kNull, so the patch program's own output goes to /dev/null; it writes its results
  // to logPath itself.
  command.argv = {programPath, logPath};
  return command;
}

