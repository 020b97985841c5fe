// Writes a system data source as the setup program writes it (its own
// OdbcInstDsnStore), so the failover run connects through the very form the
// setup program gives a primary and its failover partner.
//   write_test_dsn DSN SERVER FAILOVER DATABASE
// SERVER and FAILOVER are "host" or "host:port" (FAILOVER may be ""). The
// file is $ODBCSYSINI/odbc.ini. Exit code 0 when it was written.
#include <cstdio>

#include "setup/DsnStore.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: write_test_dsn DSN SERVER FAILOVER DATABASE\n");
    return 2;
  }
  OdbcInstDsnStore store;
  if (!store.WriteDSN(true, argv[1], DsnInfo{argv[2], argv[3], argv[4]})) {
    std::fprintf(stderr, "write_test_dsn: the data source was refused or not written\n");
    return 1;
  }
  return 0;
}
