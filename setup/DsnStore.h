#pragma once
#include <string>

// What the setup program keeps in an ODBC data source: the servers as typed
// ("host" or "host:port"; failover "" for none) and the database.
struct DsnInfo {
  std::string server, failover, database;
};

inline constexpr char kOdbcDriverName[] = "PostgreSQL Unicode";

// The ODBC data sources of this machine.
class IDsnStore {
 public:
  virtual ~IDsnStore() = default;
  // Writes (replacing) the data source `dsn` for the driver
  // kOdbcDriverName, as a system data source or the user's. False when a
  // name or value is refused or the write fails. No password is written.
  virtual bool WriteDSN(bool system, const std::string& dsn, const DsnInfo& info) = 0;
  // Fills each field of `info` from the system data source `dsn` whose
  // stored value is neither empty nor "0" (at most 63 characters); a missing
  // data source changes nothing.
  virtual void ReadDSNServerInfo(const std::string& dsn, DsnInfo& info) = 0;
};

// The data sources of unixODBC's installer calls: the system file
// ($ODBCSYSINI/odbc.ini, /etc/odbc.ini) and the user's ($ODBCINI,
// ~/.odbc.ini). A data source holds Description, Servername (the primary
// host, then ",failover host" when there is one, which the driver tries in
// order), Port (the port of a single host), Database, Failover_Partner,
// LastUser, CommLog=0 and Debug=0 (the driver's logs off) and pqopt, the
// libpq options the driver passes whole: with a failover host first
// "port=p1,p2 target_session_attrs=read-write" (one port per host, since the
// driver cuts a Port value to 9 characters, and the option that picks the
// writable server), then always the keepalive and user time-out options that
// end a call on a server gone silent within about 11 s. Names outside IsValidDsnName,
// servers outside ParseServerText, and any value with a line break are
// refused.
class OdbcInstDsnStore : public IDsnStore {
 public:
  bool WriteDSN(bool system, const std::string& dsn, const DsnInfo& info) override;
  void ReadDSNServerInfo(const std::string& dsn, DsnInfo& info) override;
};
