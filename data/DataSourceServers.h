#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One server of a data source's list.
struct DataSourceServer {
  std::string host;
  std::string port;  // "" when the data source's Port (or the default) applies
  // "host:port" (or the host alone), as the table of silent servers names it.
  std::string Name() const;
};

// The servers of a data source that names more than one (a primary and its
// failover partner), in its order: the hosts of its Servername list, each
// with its port from the port list of the driver's libpq options ("pqopt",
// "port=p1,p2", as the setup program writes them), and those options
// without the port list, which a connection to one of them takes with its
// own port.
struct DataSourceServers {
  std::vector<DataSourceServer> servers;
  std::string otherOptions;

  // The libpq options of a connection to server `index` alone.
  std::string OptionsFor(std::size_t index) const;
};

// The servers of the Servername and pqopt texts of a data source; none
// unless it names two or more hosts, each a plain name or address (no
// blank, ';', '{' or '}'), and its port list, if any, gives one port for
// every host or one a host.
DataSourceServers ParseDataSourceServers(std::string_view servername, std::string_view pqopt);

// The same of the data source `dataSource` as odbc.ini holds it.
DataSourceServers ReadDataSourceServers(const std::string &dataSource);

// Whether the data-source name and the login can go into a connection text
// (OneServerConnectText): neither empty, none with a ';', '{' or '}' or a
// blank at either end.
bool FitsConnectText(std::u16string_view dataSource, std::u16string_view user);

// The ODBC connection text that connects to server `index` of `servers`
// alone through the data source: "DSN=…;UID=…;PWD={…};Servername=…;
// pqopt={…}", the password and the options in braces (a '}' doubled). ""
// when the name or login does not fit (FitsConnectText) or there is no
// such server. The caller wipes the text.
std::u16string OneServerConnectText(std::u16string_view dataSource, std::u16string_view user,
                                    std::u16string_view password, const DataSourceServers& servers,
                                    std::size_t index);
