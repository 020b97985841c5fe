/*
 * Helpers for the database integration tests: they read the cluster login from the environment,
 * copy it into the process-wide login fields or the protected parameter store, and install random
 * key tables. Each query helper opens its own SideConnection (environment, connection, then
 * statement), runs one statement and drops the connection when the call ends. OpenTransaction
 * keeps such a connection alive with autocommit off, so what its statement locked stays locked
 * until End or the destructor rolls back. NextIdentity and AddSubscriber use QueryRows and RunSql
 * to make rows that no other test touches.
 */
#include "tests/integration/support/DbTestEnv.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "CommonOVLCrypto/KeyTables.h"
#include "data/DBConnectParams.h"
#include "data/DataOptions.h"
#include "data/OdbcHandle.h"
#include "data/QueryMaker.h"
#include "foundation/ConfigFile.h"
#include "foundation/InstallSettings.h"
#include "foundation/TextBounds.h"
#include "foundation/Utf16.h"
#include "platform/MachineProtect.h"
#include "platform/RegistryStore.h"

namespace dbtest {
namespace {

// An unset variable and one set to the empty text both give "", so Available() treats them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Converts to UTF-16, lets CutUtf16 cut it to at most 63 units and zero-fills the rest of the
// 64-unit field, so at least one zero unit always ends the field.
void Put(char16_t (&field)[64], const std::string& text) {
  std::u16string wide = ToUtf16(text);
  std::u16string_view cut = CutUtf16(wide, 63);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, cut.data(), cut.size() * sizeof(char16_t));
}

}  // namespace

// A connection of the test side's own (not from the receiver's pool).
struct SideConnection {
  OdbcEnvironment env;
  OdbcConnection connection;
  OdbcStatement statement;
  bool Open(const ClusterLogin& login) {
    if (!env.Allocate(SQL_NULL_HANDLE)) return false;
    // The ODBC version attribute has to be set on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!connection.Allocate(env.get())) return false;
    // The password is wrapped in braces so a semicolon in it is not read as the start of the next
    // attribute.
    std::string text = "DSN=" + login.dsn + ";UID=" + login.user + ";PWD={" + login.password +
                       "};ApplicationName=zarnpc-test-side";
    if (!SQL_SUCCEEDED(SQLDriverConnect(connection.get(), nullptr,
                                        reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr,
                                        0, nullptr, SQL_DRIVER_NOPROMPT))) {
      return false;
    }
    connection.SetConnected();
    return statement.Allocate(connection.get());
  }
  bool Execute(const std::string& sql) {
    std::string query = sql;
    return SQL_SUCCEEDED(
        SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(query.data()), SQL_NTS));
  }
};

namespace {

}  // namespace

ClusterLogin TestCluster() {
  return {Env("ZARNPC_TEST_DSN"), Env("ZARNPC_TEST_USER"), Env("ZARNPC_TEST_PASSWORD")};
}

void UseCluster(const ClusterLogin& login) {
  Put(DBDataSource, login.dsn);
  Put(DBUserName, login.user);
  Put(DBPassword, login.password);
  // Read, change, write back: every other data option keeps its current value.
  DataOptions options = GetDataOptions();
  options.logDatabaseErrors = true;
  SetDataOptions(options);
}

std::string ClusterProblem(const ClusterLogin& login) {
  constexpr char kHow[] =
      ". ./scripts/test starts a test cluster for the database tests; `ctest -LE db` leaves "
      "them out.";
  // Availability is checked first, so an unset DSN gets its own message instead of a failed
  // connect; the probe connection closes when side leaves scope.
  if (!login.Available()) {
    return std::string("no test database: ZARNPC_TEST_DSN is not set") + kHow;
  }
  SideConnection side;
  if (!side.Open(login)) {
    return "the test database " + login.dsn + " (ZARNPC_TEST_DSN) cannot be reached" + kHow;
  }
  return "";
}

void InstallTestKeys(const testsupport::TempHome& home) {
  std::string path = home.Etc() + "install.conf";
  // The settings are read back from the file just written, so the key material set in memory is
  // the same as the one on disk.
  WriteInstallSettingsWithRandomKeys(path);
  InstallSettings settings;
  ReadInstallSettings(path, settings);
  SetCipherKeyMaterial(settings);
  SetKeyFragment(reinterpret_cast<const unsigned char*>(settings.keyFragment.data()),
                 static_cast<int>(settings.keyFragment.size()), 10);
}

std::string RunSql(const ClusterLogin& login, const std::string& sql) {
  SideConnection side;
  // "connect" means no connection could be made; otherwise the result is the SQLSTATE of the first
  // diagnostic record, five characters in a zeroed six-byte buffer.
  if (!side.Open(login)) return "connect";
  if (side.Execute(sql)) return "";
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[256];
  SQLSMALLINT length = 0;
  SQLGetDiagRec(SQL_HANDLE_STMT, side.statement.get(), 1, state, &native, message, sizeof message,
                &length);
  return reinterpret_cast<const char*>(state);
}

OpenTransaction::OpenTransaction(const ClusterLogin& login, const std::string& sql)
    : side_(std::make_unique<SideConnection>()) {
  // Autocommit is turned off before the statement runs, so its locks stay held until End; the &&
  // chain stops at the first failing step and leaves ran_ false.
  ran_ = side_->Open(login) &&
         SQL_SUCCEEDED(SQLSetConnectAttr(side_->connection.get(), SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)) &&
         side_->Execute(sql);
}

OpenTransaction::~OpenTransaction() { End(); }

void OpenTransaction::End() {
  // After End has run side_ is null, so the destructor's call and any later call return here.
  if (side_ == nullptr) return;
  SQLEndTran(SQL_HANDLE_DBC, side_->connection.get(), SQL_ROLLBACK);
  side_.reset();
}

void StoreProtectedParams(const ClusterLogin& login) {
  // Each ASSERT_TRUE returns from this function on failure, so no later step runs after a failed
  // one.
  ASSERT_TRUE(platform::CreateMachineKey());
  platform::RegistryStore store;
  ASSERT_TRUE(store.CreateKey(platform::RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()));
  DBConnectParams params;
  Put(params.dsn, login.dsn);
  Put(params.userId, login.user);
  Put(params.password, login.password);
  ASSERT_TRUE(BuildConnectionString(params));
  ASSERT_TRUE(SaveDBParams(params));
}

std::vector<std::vector<std::string>> QueryRows(const ClusterLogin& login, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  SideConnection side;
  if (!side.Open(login) || !side.Execute(sql)) return rows;
  SQLSMALLINT columns = 0;
  SQLNumResultCols(side.statement.get(), &columns);
  // Rows are read until SQLFetch stops succeeding, at the end of the result or on an error.
  while (SQL_SUCCEEDED(SQLFetch(side.statement.get()))) {
    std::vector<std::string>& row = rows.emplace_back();
    // Each column is fetched as UTF-16 into a 1024-unit buffer; sizeof value is its size in bytes
    // (2048), and a longer value comes back cut.
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      char16_t value[1024] = {};
      SQLLEN length = 0;
      SQLGetData(side.statement.get(), c, SQL_C_WCHAR, value, sizeof value, &length);
      row.emplace_back(length == SQL_NULL_DATA ? "" : ToUtf8(value));
    }
  }
  return rows;
}

TestIdentity NextIdentity(const ClusterLogin& login) {
  TestIdentity identity;
  // Without a cluster the zeroed identity comes back and the test is not failed.
  if (!login.Available()) return identity;
  const std::vector<std::vector<std::string>> rows =
      QueryRows(login, "SELECT test_next_identity()");
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << "the test cluster handed out no identity (test_next_identity)";
    return identity;
  }
  identity.number = static_cast<std::uint32_t>(std::stoul(rows[0][0]));
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, static_cast<std::uint8_t>(identity.number >> 16),
                               static_cast<std::uint8_t>(identity.number >> 8),
                               static_cast<std::uint8_t>(identity.number)};
  std::memcpy(identity.mac, mac, sizeof mac);
  std::snprintf(identity.macText, sizeof identity.macText, "%02x%02x%02x%02x%02x%02x", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  identity.account = static_cast<std::uint16_t>(identity.number);
  identity.city = static_cast<std::uint16_t>(0x1000 + identity.number % 0xE000);
  std::snprintf(identity.ip, sizeof identity.ip, "10.%u.%u.%u", mac[3], mac[4], mac[5]);
  return identity;
}

void AddSubscriber(const ClusterLogin& login, const SubscriberRow& row) {
  // An empty text goes into the SQL as NULL; any other is put in single quotes.
  auto text = [](const std::string& value) { return value.empty() ? "NULL" : "'" + value + "'"; };
  // heardSecondsAgo below zero and siteType 0 are passed as NULL.
  auto number = [](int value, bool none) { return none ? "NULL" : std::to_string(value); };
  const std::string sql =
      "SELECT test_add_subscriber(" + text(row.mac) + ", " + std::to_string(row.city) + ", " +
      std::to_string(row.csid) + ", " + text(row.account) + ", " + std::to_string(row.status) +
      ", " + std::to_string(row.supervisionSeconds) + ", " +
      number(row.heardSecondsAgo, row.heardSecondsAgo < 0) + ", " +
      number(row.siteType, row.siteType == 0) + ", " + text(row.ip) + ", " +
      std::to_string(row.receiveStatus) + ", " + std::to_string(row.supervisionState) + ")";
  // The SQL is printed with the failure, so the rejected row can be seen.
  EXPECT_EQ(RunSql(login, sql), "") << sql;
}

}  // namespace dbtest
