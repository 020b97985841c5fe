#include "setup/DsnStore.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "setup/SetupCommands.h"

namespace {

constexpr char kDescription[] = "DSN for ZarnPC";
constexpr char kLastUser[] = "OrvalinkApp";
constexpr char kDefaultPort[] = "5432";
// The driver keeps only 9 characters of its Port value, too few for two
// five-digit ports; its libpq options (pqopt) are passed on whole.
constexpr char kPqoptPortKey[] = "port=";
constexpr char kPickWritable[] = "target_session_attrs=read-write";
// A server that goes silent (its host gone, packets dropped, no reset ever
// coming) ends a call within about 11 s instead of the kernel's minutes or
// hours: a request still unacknowledged after 10 s, or a connection idle 5 s
// whose keepalives (every 2 s) go unanswered 3 times, is given up. A server
// that answers keeps a long call alive.
constexpr char kSilentPeerOptions[] =
    "keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000";

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Restores the installer calls' default mode when it goes.
struct ConfigMode {
  bool ok;
  explicit ConfigMode(UWORD mode) : ok(SQLSetConfigMode(mode) != 0) {}
  ~ConfigMode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
  ConfigMode(const ConfigMode&) = delete;
  ConfigMode& operator=(const ConfigMode&) = delete;
};

// The file the installer calls write for the mode: they refuse to write a
// data source into a file that does not exist yet.
std::string DsnFilePath(bool system) {
  if (system) {
    const char* folder = std::getenv("ODBCSYSINI");
    return folder ? std::string(folder) + "/odbc.ini" : std::string("/etc/odbc.ini");
  }
  if (const char* file = std::getenv("ODBCINI")) return file;
  const char* home = std::getenv("HOME");
  return home ? std::string(home) + "/.odbc.ini" : std::string();
}

bool MakeDsnFile(bool system) {
  const std::string path = DsnFilePath(system);
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string Profile(const std::string& dsn, const char* key) {
  char buffer[256] = {};
  SQLGetPrivateProfileString(dsn.c_str(), key, "", buffer, sizeof buffer, "odbc.ini");
  return buffer;
}

void Take(std::string value, std::string& field) {
  if (value.empty() || value == "0") return;
  if (value.size() > 63) value.resize(63);
  field = value;
}

// The value of the port option of a pqopt text ("" when it has none).
std::string PqoptPorts(const std::string& pqopt) {
  std::size_t at = 0;
  while (at < pqopt.size()) {
    const std::size_t end = std::min(pqopt.find(' ', at), pqopt.size());
    if (pqopt.compare(at, sizeof kPqoptPortKey - 1, kPqoptPortKey) == 0) {
      return pqopt.substr(at + sizeof kPqoptPortKey - 1, end - at - (sizeof kPqoptPortKey - 1));
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

bool OdbcInstDsnStore::WriteDSN(bool system, const std::string& dsn, const DsnInfo& info) {
  std::string host, port, failHost, failPort;
  if (!IsValidDsnName(dsn) || !ParseServerText(info.server, host, port) ||
      (!info.failover.empty() && !ParseServerText(info.failover, failHost, failPort)) ||
      info.database.empty() || HasLineBreak(info.database)) {
    return false;
  }
  // With a failover host the ports go to pqopt (one per host, in order), and
  // the driver is told to take the writable server of the two.
  std::string servers = host, ports = port, pqopt;
  if (!info.failover.empty()) {
    servers += "," + failHost;
    ports.clear();
    pqopt = std::string(kPqoptPortKey) + (port.empty() ? kDefaultPort : port) + "," +
            (failPort.empty() ? kDefaultPort : failPort) + " " + kPickWritable + " ";
  }
  pqopt += kSilentPeerOptions;
  ConfigMode mode(system ? ODBC_SYSTEM_DSN : ODBC_USER_DSN);
  if (!mode.ok || !MakeDsnFile(system) || !SQLWriteDSNToIni(dsn.c_str(), kOdbcDriverName)) return false;
  auto put = [&](const char* key, const std::string& value) {
    return SQLWritePrivateProfileString(dsn.c_str(), key, value.c_str(), "odbc.ini") != 0;
  };
  // The driver's communication and debug logs stay off: they are written
  // world-readable to the temporary folder.
  return put("Description", kDescription) && put("Servername", servers) &&
         (ports.empty() || put("Port", ports)) && put("Database", info.database) &&
         put("Failover_Partner", info.failover) && put("LastUser", kLastUser) &&
         put("pqopt", pqopt) && put("CommLog", "0") && put("Debug", "0");
}

void OdbcInstDsnStore::ReadDSNServerInfo(const std::string& dsn, DsnInfo& info) {
  if (!IsValidDsnName(dsn)) return;
  ConfigMode mode(ODBC_SYSTEM_DSN);
  if (!mode.ok) return;
  const std::string servers = Profile(dsn, "Servername");
  std::string ports = Profile(dsn, "Port");
  if (ports.empty()) ports = PqoptPorts(Profile(dsn, "pqopt"));
  auto part = [](const std::string& list, int index) {
    const std::size_t comma = list.find(',');
    if (index == 0) return list.substr(0, comma);
    return comma == std::string::npos ? std::string() : list.substr(comma + 1);
  };
  auto withPort = [](std::string host, std::string port) {
    if (host.empty() || port.empty() || port == kDefaultPort) return host;
    return host + ":" + port;
  };
  const std::string port0 = part(ports, 0);
  const std::string port1 = ports.find(',') == std::string::npos ? port0 : part(ports, 1);
  Take(withPort(part(servers, 0), port0), info.server);
  std::string failover = withPort(part(servers, 1), port1);
  if (failover.empty()) failover = Profile(dsn, "Failover_Partner");
  Take(failover, info.failover);
  Take(Profile(dsn, "Database"), info.database);
}
