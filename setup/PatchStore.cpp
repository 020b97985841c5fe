/*
 * Implements IPatchStore over ODBC. Every read and save opens its own connection from the
 * environment made in the constructor. ReadPatchRows fetches every row of the read call, turns the
 * MAC text into bytes and keeps the key only when exactly 256 bytes arrive. SavePatchRows
 * enciphers a batch into a row-wise parameter array, then runs the save call once for all rows
 * inside one transaction. It commits only after a plain success for every row, and zeroes each key
 * copy once it has been used.
 */
#include "setup/PatchStore.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "data/SubscriberCipher.h"
#include "foundation/Utf16.h"

namespace {

// Seconds, passed as SQL_ATTR_LOGIN_TIMEOUT.
constexpr SQLULEN kLoginTimeoutSeconds = 5;
constexpr char16_t kReadCall[] = u"{call sp_GetPatchMACs}";
constexpr char16_t kSaveCall[] = u"{call sp_SaveSubscriberPatch(?,?)}";

// One row of the parameter array, bound row-wise (sizeof gives the stride,
// so the indicators have SQLLEN's own width).
struct PatchParamRow {
  SQLDOUBLE id;
  SQLLEN idIndicator;
  unsigned char key[kSecureKeyBlobSize];
  // Set to the full blob size for every row and read by the driver as the key's length.
  SQLLEN keyLength;
};

// ODBC attributes take integer values in the pointer argument.
SQLPOINTER AttrValue(std::size_t value) { return reinterpret_cast<SQLPOINTER>(value); }

// The calls take non-const SQLWCHAR pointers, so each text is first copied into a local u16string.
SQLWCHAR* Wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character counts as 0, so "zz" gives byte 0x00.
  return 0;
}

void MacTextToBytes(const char* text, std::uint8_t mac[6]) {
  // Stops at the first terminator, so "A1B2" sets mac[0]=0xA1 and mac[1]=0xB2 and leaves the other
  // bytes as they were.
  for (int i = 0; i < 6 && text[2 * i] && text[2 * i + 1]; ++i) {
    mac[i] = static_cast<std::uint8_t>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
  }
}

}  // namespace

OdbcPatchStore::OdbcPatchStore(QueryMaker& log) : log_(log) {
  // When allocation fails, env_ stays empty and every Connect returns an empty connection.
  if (env_.Allocate(SQL_NULL_HANDLE)) {
    SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
}

OdbcConnection OdbcPatchStore::Connect(bool autocommit) {
  OdbcConnection connection;
  if (!env_ || !connection.Allocate(env_.get())) return connection;
  SQLSetConnectAttrW(connection.get(), SQL_ATTR_LOGIN_TIMEOUT, AttrValue(kLoginTimeoutSeconds), 0);
  std::u16string dsn(DBDataSource), user(DBUserName), password(DBPassword);
  const SQLRETURN rc = SQLConnectW(connection.get(), Wide(dsn), SQL_NTS, Wide(user), SQL_NTS,
                                   Wide(password), SQL_NTS);
  // Only the local copy is wiped; DBPassword itself is zeroed by RunDBKeldrin.
  std::fill(password.begin(), password.end(), u'\0');
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostic is read from the handle before Reset releases it.
    log_.ProcessErrorMsg(SQL_HANDLE_DBC, connection.get(), "Keldrin connect");
    connection.Reset();
    return connection;
  }
  connection.SetConnected();
  // Only saves turn autocommit off, so their commit or rollback is explicit.
  if (!autocommit &&
      !SQL_SUCCEEDED(SQLSetConnectAttrW(connection.get(), SQL_ATTR_AUTOCOMMIT,
                                        AttrValue(SQL_AUTOCOMMIT_OFF), 0))) {
    log_.ProcessErrorMsg(SQL_HANDLE_DBC, connection.get(), "SQLSetConnectAttr(AUTOCOMMIT) Failed");
    connection.Reset();
  }
  return connection;
}

bool OdbcPatchStore::ReadPatchRows(std::vector<PatchRow>& rows) {
  // Cleared first, so a failure never leaves rows from an earlier read.
  rows.clear();
  OdbcConnection connection = Connect(true);
  OdbcStatement statement;
  if (!connection || !statement.Allocate(connection.get())) return false;
  std::u16string call(kReadCall);
  if (!SQL_SUCCEEDED(SQLExecDirectW(statement.get(), Wide(call), SQL_NTS))) {
    log_.LogODBCError(statement.get(), connection.get(), "sp_GetPatchMACs");
    return false;
  }
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(statement.get()))) {
    PatchRow row;
    SQLLEN indicator = 0;
    SQLDOUBLE id = -1.0;
    SQLGetData(statement.get(), 1, SQL_C_DOUBLE, &id, 0, &indicator);
    // A NULL id becomes DbId::None().
    row.id = indicator == SQL_NULL_DATA ? DbId::None() : DbId(id);
    // Holds 12 hex digits and a terminator; longer text is cut by the driver.
    SQLGetData(statement.get(), 2, SQL_C_CHAR, row.macText, sizeof row.macText, &indicator);
    if (indicator == SQL_NULL_DATA) row.macText[0] = '\0';
    if (indicator != SQL_NULL_DATA) MacTextToBytes(row.macText, row.mac);
    SQLLEN length = 0;
    const SQLRETURN got = SQLGetData(statement.get(), 3, SQL_C_BINARY, row.key, sizeof row.key, &length);
    // A NULL key (-1) and a longer one (the call then returns SQL_SUCCESS_WITH_INFO) both leave
    // keyValid false; only exactly 256 bytes with plain success count.
    row.keyValid = got == SQL_SUCCESS && length == static_cast<SQLLEN>(sizeof row.key);
    if (!row.keyValid) {
      std::fill(std::begin(row.key), std::end(row.key), 0);
      char line[96];
      std::snprintf(line, sizeof line, "SQLGetData: Expected 256, recved %d for %s.",
                    static_cast<int>(length), row.macText);
      log_.WriteLog(line);
    }
    rows.push_back(row);
    // Only the local copy is wiped; the copy in `rows` keeps the key for saving.
    std::fill(std::begin(row.key), std::end(row.key), 0);
  }
  // SQL_NO_DATA is the only normal end. Any other result wipes every key collected and empties the
  // list.
  if (rc != SQL_NO_DATA) {
    log_.LogODBCError(statement.get(), connection.get(), "sp_GetPatchMACs");
    for (PatchRow& row : rows) std::fill(std::begin(row.key), std::end(row.key), 0);
    rows.clear();
    return false;
  }
  return true;
}

bool OdbcPatchStore::SavePatchRows(std::span<const PatchRow> rows) {
  // Matches the interface's range of 1 to kPatchBatchSize rows.
  if (rows.empty() || rows.size() > kPatchBatchSize) return false;
  // With nothrow, a failed allocation returns false instead of throwing.
  const std::unique_ptr<PatchParamRow[]> params(new (std::nothrow) PatchParamRow[rows.size()]);
  if (!params) return false;
  struct Wipe {
    PatchParamRow* p;
    std::size_t n;
    // Zeroes the whole parameter array, enciphered keys included, on every return path.
    ~Wipe() { std::fill(reinterpret_cast<unsigned char*>(p), reinterpret_cast<unsigned char*>(p + n), 0); }
  } wipe{params.get(), rows.size()};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Every row is enciphered before any connection is made, so one failure returns without
    // touching the database.
    if (!rows[i].keyValid || !EncryptSubscriberKey(rows[i].key, params[i].key)) return false;
    params[i].id = rows[i].id.value();
    params[i].idIndicator = 0;
    params[i].keyLength = kSecureKeyBlobSize;
  }

  OdbcConnection connection = Connect(false);
  OdbcStatement statement;
  if (!connection || !statement.Allocate(connection.get())) return false;
  SQLHSTMT st = statement.get();
  std::u16string call(kSaveCall);
  if (!SQL_SUCCEEDED(SQLPrepareW(st, Wide(call), SQL_NTS))) {
    log_.LogODBCError(st, connection.get(), "sp_SaveSubscriberPatch");
    return false;
  }
  // Rows start as SQL_PARAM_UNUSED, so a row the driver never handled fails the check after
  // execution.
  std::vector<SQLUSMALLINT> statuses(rows.size(), SQL_PARAM_UNUSED);
  // Row-wise binding: the stride is sizeof(PatchParamRow) and the set size is the row count.
  if (!SQL_SUCCEEDED(SQLSetStmtAttrW(st, SQL_ATTR_PARAM_BIND_TYPE, AttrValue(sizeof(PatchParamRow)), 0)) ||
      !SQL_SUCCEEDED(SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, AttrValue(rows.size()), 0)) ||
      !SQL_SUCCEEDED(SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0))) {
    log_.ProcessErrorMsg(SQL_HANDLE_STMT, st, "SQLSetStmtAttr(BIND_TYPE) Failed\n\n");
    return false;
  }
  // Only the first row's fields are bound; the driver finds row i at i strides past these
  // addresses.
  PatchParamRow& first = params[0];
  if (!SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_BIGINT, 0, 0,
                                      &first.id, 0, &first.idIndicator)) ||
      !SQL_SUCCEEDED(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                                      kSecureKeyBlobSize, 0, first.key, kSecureKeyBlobSize,
                                      &first.keyLength))) {
    log_.ProcessErrorMsg(SQL_HANDLE_STMT, st, "SQLBindParameter Failed");
    return false;
  }
  const SQLRETURN rc = SQLExecute(st);
  // SQL_SUCCESS_WITH_INFO counts as a failure here, as does any row status other than
  // SQL_PARAM_SUCCESS.
  bool ok = rc == SQL_SUCCESS &&
            std::all_of(statuses.begin(), statuses.end(),
                        [](SQLUSMALLINT s) { return s == SQL_PARAM_SUCCESS; });
  if (!ok) log_.ProcessErrorMsg(SQL_HANDLE_STMT, st, "SQLExecute(call sp_SaveSubscriberPatch) Failed");
  // Remaining results are drained so the statement is finished before it is freed.
  while (SQL_SUCCEEDED(SQLMoreResults(st))) {
  }
  // The statement is freed before the transaction ends.
  statement.Reset();
  if (ok && SQLEndTran(SQL_HANDLE_DBC, connection.get(), SQL_COMMIT) != SQL_SUCCESS) {
    log_.ProcessErrorMsg(SQL_HANDLE_DBC, connection.get(), "SQLEndTran(COMMIT) Failed");
    ok = false;
  }
  // The rollback's own result is not checked; the save returns false either way.
  if (!ok) SQLEndTran(SQL_HANDLE_DBC, connection.get(), SQL_ROLLBACK);
  return ok;
}
