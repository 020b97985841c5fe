/*
 * Reads a data source's "Servername" and "pqopt" entries from odbc.ini. A comma-separated server
 * list and its "port=" option are split into one host and port per server. For any one of those
 * servers, it builds a connection text with the DSN, the user and a braced password.
 */
#include "data/DataSourceServers.h"

#include <odbcinst.h>

#include "foundation/Utf16.h"

namespace {

constexpr std::string_view kPortOption = "port=";

// Keeps empty parts: "a,,b" gives "a", "" and "b", and empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(separator, at);
    parts.emplace_back(text.substr(at, end == std::string_view::npos ? text.npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool PlainName(std::string_view name) {
  return !name.empty() && name.find_first_of(" \t;{}") == std::string_view::npos;
}

// Fits into a connection text without braces: the driver takes a braced
// value whole only for the password and the libpq options.
bool PlainValue(std::u16string_view text) {
  return !text.empty() && text.front() != u' ' && text.back() != u' ' &&
         text.find_first_of(u";{}") == std::u16string_view::npos;
}

void AppendBraced(std::u16string &text, std::u16string_view value) {
  text += u'{';
  for (char16_t c : value) {
    text += c;
    if (c == u'}') text += u'}';
  }
  text += u'}';
}

std::string Profile(const std::string &dataSource, const char *key) {
  char value[1024] = {};
  SQLGetPrivateProfileString(dataSource.c_str(), key, "", value, sizeof value, "odbc.ini");
  return value;
}

}  // namespace

bool FitsConnectText(std::u16string_view dataSource, std::u16string_view user) {
  return PlainValue(dataSource) && PlainValue(user);
}

std::string DataSourceServer::Name() const { return port.empty() ? host : host + ":" + port; }

std::string DataSourceServers::OptionsFor(std::size_t index) const {
  const std::string &port = servers[index].port;
  // With a port, the result is "port=5433" followed, after a space, by the other options.
  if (port.empty()) return otherOptions;
  return std::string(kPortOption) + port + (otherOptions.empty() ? "" : " " + otherOptions);
}

DataSourceServers ParseDataSourceServers(std::string_view servername, std::string_view pqopt) {
  DataSourceServers result;
  const std::vector<std::string> hosts = Split(servername, ',');
  // Fewer than two hosts, which means a single server, gives an empty result.
  if (hosts.size() < 2) return {};
  std::vector<std::string> ports;
  for (const std::string &option : Split(pqopt, ' ')) {
    if (option.empty()) continue;
    if (option.compare(0, kPortOption.size(), kPortOption) == 0) {
      // A later "port=" option replaces an earlier one; all other options are kept in order,
      // joined by single spaces.
      ports = Split(std::string_view(option).substr(kPortOption.size()), ',');
      continue;
    }
    result.otherOptions += (result.otherOptions.empty() ? "" : " ") + option;
  }
  // Either one port serves every host or there is exactly one per host; any other count gives an
  // empty result.
  if (!ports.empty() && ports.size() != 1 && ports.size() != hosts.size()) return {};
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // Servername "db1,db2" with pqopt "port=5432,5433 sslmode=require" gives db1:5432 and
    // db2:5433, with otherOptions "sslmode=require".
    const std::string port = ports.empty() ? "" : ports.size() == 1 ? ports[0] : ports[i];
    // Any empty or unplain host or port, such as the empty host in "db1,,db2", discards the whole
    // list.
    if (!PlainName(hosts[i]) || (!ports.empty() && !PlainName(port))) return {};
    result.servers.push_back({hosts[i], port});
  }
  return result;
}

DataSourceServers ReadDataSourceServers(const std::string &dataSource) {
  return ParseDataSourceServers(Profile(dataSource, "Servername"), Profile(dataSource, "pqopt"));
}

std::u16string OneServerConnectText(std::u16string_view dataSource, std::u16string_view user,
                                    std::u16string_view password, const DataSourceServers &servers,
                                    std::size_t index) {
  // An empty text is the failure result: the index is past the list, or the DSN or user would need
  // braces.
  if (index >= servers.servers.size() || !FitsConnectText(dataSource, user)) return {};
  const std::u16string host = ToUtf16(servers.servers[index].host);
  const std::u16string options = ToUtf16(servers.OptionsFor(index));
  // Room for all of it at once: the password is never left behind in a
  // buffer the text outgrew.
  std::u16string text;
  // The fixed text takes 38 units; the doubled sizes leave room for AppendBraced doubling every
  // '}'.
  text.reserve(64 + dataSource.size() + user.size() + 2 * password.size() + host.size() +
               2 * options.size());
  text += u"DSN=";
  text += dataSource;
  text += u";UID=";
  text += user;
  text += u";PWD=";
  AppendBraced(text, password);
  text += u";Servername=";
  text += host;
  text += u";pqopt=";
  AppendBraced(text, options);
  text += u';';
  return text;
}
