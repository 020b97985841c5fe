#pragma once
#include <string>

namespace setuptest {

// A private pair of unixODBC data-source files for the test process: the
// driver manager reads ODBCSYSINI once per process, so the folder is made
// (with the driver's odbcinst.ini: the one of the ODBCSYSINI in force, else
// the PostgreSQL Unicode driver's library) and the variables are set on the
// first call, before any ODBC call, and the folder is removed at exit. Each
// call empties the system file (odbc.ini) and the user's (user.odbc.ini).
// Returns the folder with a trailing '/'.
std::string ResetOdbcFiles();

}  // namespace setuptest
