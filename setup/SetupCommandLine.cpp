/*
 * Turns SetupDatabase's command-line arguments into SetupOptions, a SetupRequest and changes to
 * the stored connection record, and supplies the console operator for SetupRunner.
 * ParseSetupOptions matches each "--name=value" against a table of member pointers, so one loop
 * fills every option. The console operator makes the application password from random bytes
 * instead of asking.
 */
#include "setup/SetupCommandLine.h"

#include <algorithm>
#include <string_view>

#include "foundation/HexText.h"
#include "foundation/Utf16.h"
#include "platform/Random.h"
#include "setup/SetupCommands.h"

namespace {

// 18 random bytes as 36 hexadecimal digits.
constexpr std::size_t kPasswordBytes = 18;

// An empty value leaves the field as stored; otherwise the whole field is zeroed first, so no tail
// of a longer old name remains.
bool Put(char16_t (&field)[DBConnectParams::kFieldSize], const std::string& value) {
  if (value.empty()) return true;
  const std::u16string wide = ToUtf16(value);
  // One element is kept for the terminating zero, so a field of kFieldSize holds at most
  // kFieldSize - 1 characters.
  if (wide.size() >= DBConnectParams::kFieldSize) return false;
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy(wide.begin(), wide.end(), field);
  return true;
}

bool IsLocalhost(const std::string& server) {
  std::string host, port;
  return ParseServerText(server, host, port) && host == "localhost";
}

}  // namespace

bool ParseSetupOptions(const std::vector<std::string>& args, SetupOptions& options,
                       std::string& error) {
  const std::pair<std::string_view, std::string SetupOptions::*> names[] = {
      {"server", &SetupOptions::server},     {"admin", &SetupOptions::admin},
      {"failover", &SetupOptions::failover}, {"failover-admin", &SetupOptions::failoverAdmin},
      {"database", &SetupOptions::database}, {"login", &SetupOptions::login},
      {"dsn", &SetupOptions::dsn},
  };
  for (const std::string& arg : args) {
    const std::size_t equals = arg.find('=');
    // An argument without "--" or without '=' gets an empty name, which matches no entry and is
    // reported as unknown.
    const std::string_view name =
        arg.starts_with("--") && equals != std::string::npos
            ? std::string_view(arg).substr(2, equals - 2) : std::string_view();
    const auto found = std::find_if(std::begin(names), std::end(names),
                                    [&](const auto& entry) { return entry.first == name; });
    if (found == std::end(names)) {
      error = "unknown argument: " + arg;
      return false;
    }
    if (equals + 1 == arg.size()) {
      error = "no value in " + arg;
      return false;
    }
    // A repeated name keeps its last value.
    options.*(found->second) = arg.substr(equals + 1);
  }
  if (options.failover.empty() != options.failoverAdmin.empty()) {
    error = "--failover and --failover-admin go together";
    return false;
  }
  if (options.admin.empty() && !IsLocalhost(options.server)) {
    error = "a server other than this machine's own (localhost) needs --admin";
    return false;
  }
  return true;
}

SetupRequest MakeSetupRequest(const SetupOptions& options, const std::string& adminPassword,
                              const std::string& failoverPassword) {
  SetupRequest request;
  request.server = options.server;
  request.localAdmin = options.admin.empty();
  // For the local server, the owning account is used and any administrator password given is
  // ignored.
  request.login = request.localAdmin ? std::string(kLocalServerAccount) : options.admin;
  request.password = request.localAdmin ? std::string() : adminPassword;
  request.mirrorServer = options.failover;
  request.mirrorLogin = options.failoverAdmin;
  request.mirrorPassword = failoverPassword;
  request.dsn = true;
  request.createDatabase = true;
  request.createMirror = !options.failover.empty();
  return request;
}

bool ApplySetupNames(const SetupOptions& options, DBConnectParams& record) {
  // Stops at the first name that is too long; fields before it are already changed.
  return Put(record.initialCatalog, options.database) && Put(record.userId, options.login) &&
         Put(record.dsn, options.dsn);
}

void ConsoleSetupUi::ShowMessage(const std::u16string& text) { out_ << ToUtf8(text) << '\n'; }

bool ConsoleSetupUi::AskApplicationPassword(std::u16string& password) {
  std::uint8_t bytes[kPasswordBytes];
  // Two hexadecimal digits per byte plus the terminating zero.
  char text[2 * kPasswordBytes + 1];
  const bool made = platform::FillRandom(bytes, sizeof bytes) &&
                    BytesToHexText(bytes, sizeof bytes, text, sizeof text) == sizeof bytes;
  // The old contents are wiped before the string is replaced.
  std::fill(password.begin(), password.end(), u'\0');
  password = made ? ToUtf16(text) : std::u16string();
  // The random bytes and their text are wiped, whether or not the password was made.
  std::fill(std::begin(bytes), std::end(bytes), 0);
  std::fill(std::begin(text), std::end(text), '\0');
  return made;
}

std::string SetupUsage(const std::string& program) {
  return "usage: " + program +
         " [--server=HOST[:PORT] --admin=LOGIN] [--failover=HOST[:PORT] --failover-admin=LOGIN]\n"
         "       [--database=NAME] [--login=NAME] [--dsn=NAME]\n"
         "Sets up the receiver's database, its login, the data source, the stored connection\n"
         "parameters, the installation file and the built-in operator's first password.\n"
         "Without --admin: this machine's own PostgreSQL server (localhost), as its account\n"
         "postgres (run as root). With --admin: the administrator's password is the first\n"
         "line of standard input, the failover administrator's the next.\n";
}
