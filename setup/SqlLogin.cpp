/*
 * Tests an administrator login over ODBC with a connection string that names no data source, and
 * reduces driver and psql messages to one line. TestSQLLogin allocates an environment and a
 * connection, connects once with no prompt, then reads the server's version number. The connection
 * string and the driver's output buffer are zero-filled right after the connect call.
 */
#include "setup/SqlLogin.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>

#include "data/OdbcDiagnostics.h"
#include "data/OdbcHandle.h"
#include "foundation/Utf16.h"
#include "setup/DsnStore.h"
#include "setup/SetupCommands.h"

namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 5;

// Wraps the value in braces and doubles each '}', e.g. a}b gives {a}}b}.
std::string Braced(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

}  // namespace

std::string OneLine(const std::string& text) {
  std::string line;
  bool blank = false;
  // A run of blanks only records that a space is owed; the space is written before the next
  // visible character, so leading and trailing runs vanish: "  a \n b  " gives "a b".
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

bool LoginTestConnectString(const std::string& server, const std::string& login,
                            const std::string& password, std::u16string& out) {
  std::string host, port;
  if (!ParseServerText(server, host, port) || login.empty() ||
      login.find_first_of(";{}") != std::string::npos) {
    return false;
  }
  std::string text = std::string("DRIVER={") + kOdbcDriverName + "};Servername=" + host + ";" +
                     (port.empty() ? "" : "Port=" + port + ";") + "Database=postgres;UID=" + login +
                     ";PWD=" + Braced(password) + ";";
  out = ToUtf16(text);
  std::fill(text.begin(), text.end(), '\0');
  return true;
}

int OdbcLoginTester::TestSQLLogin(const std::string& server, const std::string& login,
                                  const std::string& password, std::string* reason) {
  if (reason) reason->clear();
  OdbcEnvironment env;
  if (!env.Allocate(SQL_NULL_HANDLE) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    // 0 marks a failure to set up ODBC, as distinct from -1 for a failed connection.
    return 0;
  }
  OdbcConnection connection;
  if (!connection.Allocate(env.get())) return 0;
  SQLSetConnectAttrW(connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
  std::u16string text;
  // A bad server or login returns -1 before any connection attempt.
  if (!LoginTestConnectString(server, login, password, text)) return -1;
  SQLWCHAR outText[1024];
  SQLSMALLINT outLength = 0;
  const SQLRETURN rc = SQLDriverConnectW(connection.get(), nullptr,
                                         reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
                                         outText, 1024, &outLength, SQL_DRIVER_NOPROMPT);
  std::fill(text.begin(), text.end(), u'\0');
  std::fill(std::begin(outText), std::end(outText), 0);
  if (!SQL_SUCCEEDED(rc)) {
    if (reason) *reason = FirstDiagnosticLine(SQL_HANDLE_DBC, connection.get());
    return -1;
  }
  connection.SetConnected();
  char version[64] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(connection.get(), SQL_DBMS_VER, version, sizeof version, &length))) {
    return -1;
  }
  // The leading number of the version text is taken as the major version, e.g. "16.2" gives 16;
  // text without a leading number gives -1.
  const long major = std::strtol(version, nullptr, 10);
  return major > 0 ? static_cast<int>(major) : -1;
}
