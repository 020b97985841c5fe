#pragma once
#include <string>

// The ODBC connection string of a login test without a data source: the
// driver kOdbcDriverName, the server's host and port, the database
// "postgres", the login and the password. The driver reads only the
// password in braces (with '}' doubled), so the other values must hold no
// ';', '{' or '}': the server passes ParseServerText, and a login with one of
// them is refused (false). The string holds the password: the caller wipes
// it.
bool LoginTestConnectString(const std::string& server, const std::string& login,
                            const std::string& password, std::u16string& out);

// `text` on one line: each run of line breaks, tabs and blanks becomes one
// blank, and the ends are trimmed (the driver's and psql's messages span
// lines).
std::string OneLine(const std::string& text);

// Tests an administrator login on a server.
class ILoginTester {
 public:
  virtual ~ILoginTester() = default;
  // The first number of the server's version text: above 0 when the login
  // works, -1 when the connection fails, 0 when ODBC cannot be set up. When
  // `reason` is not null it receives the driver's text of a connection
  // that failed, on one line as the receiver names a database's failure
  // ("SQLSTATE: message"; "" when there is none).
  virtual int TestSQLLogin(const std::string& server, const std::string& login,
                           const std::string& password, std::string* reason = nullptr) = 0;
};

// The real test: one connection through the driver manager, login time-out
// 5 s, then SQL_DBMS_VER.
class OdbcLoginTester : public ILoginTester {
 public:
  int TestSQLLogin(const std::string& server, const std::string& login,
                   const std::string& password, std::string* reason = nullptr) override;
};
