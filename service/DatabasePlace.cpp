/*
 * Decides whether the stored database servers run on this machine. StoredDatabasePlace loads the
 * connection parameters without migrating them, turns the primary and failover servers into UTF-8
 * and asks ServerIsThisMachine about each, with the local host name. ServerIsThisMachine takes the
 * host out of the server with HostOf, then accepts "localhost", a loopback address, the whole host
 * name, or a matching first label when either name has no dot.
 */
#include "service/DatabasePlace.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include "data/DBConnectParams.h"
#include "foundation/Utf16.h"

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // An empty `a` never matches, so an empty host name from a failed gethostname matches no server.
  return !a.empty() && a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view FirstLabel(std::string_view name) { return name.substr(0, name.find('.')); }

// The host of "host", "host:port", "[v6]" or "[v6]:port".
std::string_view HostOf(std::string_view server) {
  if (server.starts_with('[')) {
    const std::size_t close = server.find(']');
    // "[::1]:5432" gives "::1"; a missing ']' gives "", which ServerIsThisMachine answers with
    // false.
    return close == std::string_view::npos ? std::string_view() : server.substr(1, close - 1);
  }
  // Two or more colons without brackets, as in "::1", leave no room for a port, so the whole text
  // is the host.
  if (server.find(':') != server.rfind(':')) return server;  // a bare IPv6 address
  return server.substr(0, server.find(':'));
}

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  // Any 127.x.x.x counts, judged by the top byte of the address in host order.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string LocalHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even when the name is cut; on
  // failure "" leaves only localhost and loopback matching.
  return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

}  // namespace

bool ServerIsThisMachine(std::string_view server, std::string_view hostName) {
  const std::string host(HostOf(server));
  if (host.empty()) return false;
  if (SameName(host, "localhost") || IsLoopback(host)) return true;
  if (SameName(host, hostName)) return true;
  // "db" and "db.example.org" name one machine; "db.a.org" and "db.b.org"
  // do not.
  const bool oneIsShort =
      host.find('.') == std::string::npos || hostName.find('.') == std::string_view::npos;
  return oneIsShort && SameName(FirstLabel(host), FirstLabel(hostName));
}

DatabasePlace StoredDatabasePlace() {
  DBConnectParams params;
  LoadDBParams(params, DBParamsMigration::kReadOnly);
  const std::string primary = ToUtf8(std::u16string_view(params.dataSource));
  const std::string failover = ToUtf8(std::u16string_view(params.failoverPartner));
  // Only when both are empty; one stored server is enough to judge.
  if (primary.empty() && failover.empty()) return DatabasePlace::kNotStored;
  const std::string hostName = LocalHostName();
  // The primary is checked first; either server naming this machine gives kThisMachine.
  for (const std::string& server : {primary, failover}) {
    if (!server.empty() && ServerIsThisMachine(server, hostName)) {
      return DatabasePlace::kThisMachine;
    }
  }
  return DatabasePlace::kElsewhere;
}
