#pragma once
#include <string>
#include <string_view>

#include "service/UnitInstaller.h"

// Whether a server as the setup program stores it ("host" or "host:port",
// an IPv6 address in brackets) names this machine: "localhost", a loopback
// address (127.0.0.0/8, ::1), or `hostName` (this machine's name), either
// whole or by its first label, compared without case.
bool ServerIsThisMachine(std::string_view server, std::string_view hostName);

// Where the database of the stored connection parameters runs: on this
// machine when its primary or failover server names it (read-only: nothing
// is migrated or stored). kNotStored when no server is stored.
DatabasePlace StoredDatabasePlace();
