#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "data/DbId.h"
#include "data/DbTime.h"

// The type notation of the stored-procedure calls as bind helpers. A
// ParamBinder binds the parameters of one statement by position, in call
// order, and keeps every input buffer and indicator alive until it goes, so
// it must outlive the execute and the reading of output values. Output
// targets belong to the caller and must stay alive as long.
//
// 8-bit texts (UTF-8 here) go through one codec: they are bound as UTF-16
// (SQL_C_WCHAR) and read back as UTF-16, so the driver never guesses an
// 8-bit code page. Binary data is always bound and read as binary.
class ParamBinder {
 public:
  explicit ParamBinder(SQLHSTMT statement) : statement_(statement) {}
  ParamBinder(const ParamBinder&) = delete;
  ParamBinder& operator=(const ParamBinder&) = delete;

  // Each binder returns false when SQLBindParameter fails; the statement's
  // diagnostics then tell why. Directions are SQL_PARAM_INPUT,
  // SQL_PARAM_OUTPUT or SQL_PARAM_INPUT_OUTPUT.

  // BIGINT: the id `*value`, bound as its double (SQL_C_DOUBLE); it is read
  // and, for outputs, written.
  bool Id(SQLSMALLINT direction, DbId* value);
  // BIGINT (u32).
  bool BigintU32(std::uint32_t value);
  // INTEGER (u16) and INTEGER (u32) inputs; IntegerNull binds NULL.
  bool IntegerU16(std::uint16_t value);
  bool IntegerU32(std::uint32_t value);
  bool IntegerNull();
  // INTEGER (u32) output into `target`.
  bool OutIntegerU32(std::uint32_t* target);
  // SMALLINT input, NULL input, output into `target`.
  bool Smallint(std::int16_t value);
  bool SmallintNull();
  bool OutSmallint(std::int16_t* target);
  // CHAR(n): the UTF-8 text, cut to n characters (never inside one).
  bool Char(std::size_t n, std::string_view text);
  bool CharNull(std::size_t n);
  // WCHAR(n): the UTF-16 text, cut to n units (never inside a pair).
  bool WChar(std::size_t n, std::u16string_view text);
  // BINARY(n): `length` bytes (at most n) of `data`.
  bool Binary(std::size_t n, const void* data, std::size_t length);
  // TIMESTAMP; TimestampNull binds NULL.
  bool Timestamp(const SQL_TIMESTAMP_STRUCT& value);
  bool TimestampNull();
  // WCHAR(n) output into target[units] (terminated by the driver) with its
  // length or SQL_NULL_DATA in `indicator`; both belong to the caller.
  bool OutWChar(std::size_t n, char16_t* target, std::size_t units, SQLLEN* indicator);

  // Positions bound so far.
  SQLUSMALLINT Count() const { return next_ - 1; }

  // Binds every parameter bound so far, with the same buffers and targets,
  // on `statement` (a new statement for the same call), which the binder
  // uses from then on. False when a bind fails.
  bool BindAgain(SQLHSTMT statement);

 private:
  struct Slot {
    std::vector<unsigned char> buffer;
    SQLLEN indicator = 0;
  };
  // One SQLBindParameter, kept so that it can be made again.
  struct Binding {
    SQLUSMALLINT number;
    SQLSMALLINT direction, cType, sqlType;
    SQLULEN columnSize;
    SQLSMALLINT digits;
    void* data;
    SQLLEN bufferLength;
    SQLLEN* indicator;
  };
  bool Bind(const Binding& binding);
  bool BindSlot(SQLSMALLINT direction, SQLSMALLINT cType, SQLSMALLINT sqlType,
                SQLULEN columnSize, SQLSMALLINT digits, void* data, SQLLEN bufferLength,
                SQLLEN* indicator);
  Slot& NewSlot(std::size_t size);

  SQLHSTMT statement_;
  SQLUSMALLINT next_ = 1;
  std::deque<Slot> slots_;  // stable addresses for the driver
  std::vector<Binding> bindings_;
};

// The result of reading one column with SQLGetData: the return code and the
// length/indicator word.
struct ColumnRead {
  SQLRETURN rc = SQL_ERROR;
  SQLLEN length = SQL_NULL_DATA;
  bool Ok() const { return SQL_SUCCEEDED(rc); }
  bool IsNull() const { return Ok() && length == SQL_NULL_DATA; }
  // Read and not NULL: the target was written.
  bool HasValue() const { return Ok() && length != SQL_NULL_DATA; }
};

// Column readers for the current row, in ascending column order. Each writes
// its target only when the column is not NULL and the read succeeded.
// BIGINT: an id, read as its double (SQL_C_DOUBLE).
ColumnRead GetId(SQLHSTMT statement, SQLUSMALLINT column, DbId& target);
ColumnRead GetU16(SQLHSTMT statement, SQLUSMALLINT column, std::uint16_t& target);
ColumnRead GetS16(SQLHSTMT statement, SQLUSMALLINT column, std::int16_t& target);
ColumnRead GetS32(SQLHSTMT statement, SQLUSMALLINT column, std::int32_t& target);
ColumnRead GetU32(SQLHSTMT statement, SQLUSMALLINT column, std::uint32_t& target);
// CHAR(n): the text as UTF-8 into buffer[size], terminated, at most the
// column's first size-1 characters, never cut inside a character.
ColumnRead GetText(SQLHSTMT statement, SQLUSMALLINT column, char* buffer, std::size_t size);
// WCHAR(n): the text as UTF-16 into buffer[size], terminated.
ColumnRead GetWText(SQLHSTMT statement, SQLUSMALLINT column, char16_t* buffer, std::size_t size);
// BINARY(n): at most size bytes; `length` of the result is the column's full
// length (or SQL_NO_TOTAL), so a caller can tell a short or long value.
ColumnRead GetBinary(SQLHSTMT statement, SQLUSMALLINT column, void* buffer, std::size_t size);
ColumnRead GetTimestamp(SQLHSTMT statement, SQLUSMALLINT column, SystemTime& target);
