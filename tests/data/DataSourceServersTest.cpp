/*
 * Checks how a comma list of servers and the port list in the pqopt text are paired into one
 * server per host, and how connect text is built for one of those servers. Each case parses a
 * servername and a pqopt, then compares the server names; when there are two or more servers it
 * also checks the options for the second. The connect-text test picks a server by index and
 * expects empty text for refused users, names or indexes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataSourceServers.h"
#include "foundation/Utf16.h"

namespace {

TEST(DataSourceServersTest, ServersOfTheServerListAndThePortList) {
  struct Case {
    const char* servername;
    const char* pqopt;
    std::vector<std::string> names;  // none: connected as the data source stands
    // Options for server index 1: the port list narrows to that server's port (7,8 gives port=8),
    // port moves to the front, and the other options keep their order.
    const char* secondOptions;
  } cases[] = {
      {"10.0.0.2,127.0.0.1", "port=5432,5433 target_session_attrs=read-write keepalives=1",
       {"10.0.0.2:5432", "127.0.0.1:5433"}, "port=5433 target_session_attrs=read-write keepalives=1"},
      {"a,b", "keepalives=1 port=7,8", {"a:7", "b:8"}, "port=8 keepalives=1"},
      {"a,b", "port=7", {"a:7", "b:7"}, "port=7"},
      {"a,b,c", "", {"a", "b", "c"}, ""},
      {"a", "port=7 keepalives=1", {}, ""},
      {"a,b", "port=7,8,9", {}, ""},
      {"a,,b", "", {}, ""},
      {"a;UID=x,b", "", {}, ""},
      {"a,b", "port=7,{8}", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.servername) + " / " + c.pqopt);
    const DataSourceServers servers = ParseDataSourceServers(c.servername, c.pqopt);
    std::vector<std::string> names;
    for (const DataSourceServer& server : servers.servers) names.push_back(server.Name());
    EXPECT_EQ(names, c.names);
    // OptionsFor(1) needs a second server, so it is only checked when at least two were parsed.
    if (names.size() > 1) {
      EXPECT_EQ(servers.OptionsFor(1), c.secondOptions);
    }
  }
}

TEST(DataSourceServersTest, ConnectTextNamesOneServerAndBracesThePassword) {
  const DataSourceServers servers =
      ParseDataSourceServers("10.0.0.2,127.0.0.1", "port=5432,5433 keepalives=1");
  EXPECT_EQ(ToUtf8(OneServerConnectText(u"PCZarn", u"zarnpc", u"a;b}c{", servers, 1)),
            "DSN=PCZarn;UID=zarnpc;PWD={a;b}}c{};Servername=127.0.0.1;"
            "pqopt={port=5433 keepalives=1};");
  // A semicolon, a brace, a leading space or an empty user each give empty text.
  for (const char16_t* user : {u"a;b", u"{a}", u" a", u""}) {
    EXPECT_TRUE(OneServerConnectText(u"PCZarn", user, u"p", servers, 0).empty()) << ToUtf8(user);
  }
  EXPECT_TRUE(OneServerConnectText(u"PC;Zarn", u"zarnpc", u"p", servers, 0).empty());
  // Index 2 is past the two parsed servers, so no text is made.
  EXPECT_TRUE(OneServerConnectText(u"PCZarn", u"zarnpc", u"p", servers, 2).empty());
}

}  // namespace
