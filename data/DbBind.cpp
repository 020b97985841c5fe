/*
 * Binds stored-procedure parameters and reads result columns through ODBC. Each binder method
 * takes a Slot from the deque for its copy of the value and its indicator, then records a Binding
 * with the next position and passes it to SQLBindParameter, so BindAgain can repeat every bind on
 * a new statement with the same addresses. Texts are cut to the column size before binding, and
 * cut to the caller's buffer when read. The readers fill a local value first and write the target
 * only when the column has a value.
 */
#include "data/DbBind.h"

#include <cstring>

#include "foundation/TextBounds.h"
#include "foundation/Utf16.h"

namespace {
// Column size and fraction digits of a bound timestamp: 23 characters for "yyyy-mm-dd
// hh:mm:ss.fff" (19, the point, 3 digits).
constexpr SQLULEN kTimestampColumnSize = 23;
constexpr SQLSMALLINT kTimestampDigits = 3;

template <typename T>
ColumnRead GetFixed(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, T& target) {
  // A zeroed local takes the read, so a NULL or failed read leaves the caller's target as it was.
  T value{};
  ColumnRead r;
  r.rc = SQLGetData(statement, column, cType, &value, sizeof value, &r.length);
  if (r.HasValue()) target = value;
  return r;
}
}  // namespace

// emplace_back on a deque keeps the addresses of earlier slots, which the driver still holds; a
// size of 0 gives a slot used only for its indicator.
ParamBinder::Slot& ParamBinder::NewSlot(std::size_t size) {
  slots_.emplace_back();
  slots_.back().buffer.assign(size, 0);
  return slots_.back();
}

bool ParamBinder::BindSlot(SQLSMALLINT direction, SQLSMALLINT cType, SQLSMALLINT sqlType,
                           SQLULEN columnSize, SQLSMALLINT digits, void* data,
                           SQLLEN bufferLength, SQLLEN* indicator) {
  // The position is next_ before the increment, so positions start at 1 and follow call order; the
  // Binding is recorded even when its bind fails, so it still takes its position and BindAgain
  // repeats it.
  bindings_.push_back(
      Binding{next_++, direction, cType, sqlType, columnSize, digits, data, bufferLength, indicator});
  return Bind(bindings_.back());
}

bool ParamBinder::Bind(const Binding& b) {
  return SQL_SUCCEEDED(SQLBindParameter(statement_, b.number, b.direction, b.cType, b.sqlType,
                                        b.columnSize, b.digits, b.data, b.bufferLength,
                                        b.indicator));
}

bool ParamBinder::BindAgain(SQLHSTMT statement) {
  // The statement is replaced first, so binders called afterwards also go to the new statement;
  // the loop stops at the first failed bind, leaving the later positions unbound there.
  statement_ = statement;
  for (const Binding& binding : bindings_) {
    if (!Bind(binding)) return false;
  }
  return true;
}

// A DbId is its double and nothing else (DbId.h): the driver reads and
// writes the id's own storage.
bool ParamBinder::Id(SQLSMALLINT direction, DbId* value) {
  // The slot serves only as the indicator; the driver uses the caller's DbId itself, which must
  // stay alive through the execute and the reading of an output.
  Slot& s = NewSlot(0);
  return BindSlot(direction, SQL_C_DOUBLE, SQL_BIGINT, 0, 0, value, sizeof *value, &s.indicator);
}

bool ParamBinder::BigintU32(std::uint32_t value) {
  // The value is copied into the slot, so the caller's argument may go once the call returns.
  Slot& s = NewSlot(sizeof value);
  std::memcpy(s.buffer.data(), &value, sizeof value);
  return BindSlot(SQL_PARAM_INPUT, SQL_C_ULONG, SQL_BIGINT, 0, 0, s.buffer.data(), sizeof value,
                  &s.indicator);
}

bool ParamBinder::IntegerU16(std::uint16_t value) {
  Slot& s = NewSlot(sizeof value);
  std::memcpy(s.buffer.data(), &value, sizeof value);
  return BindSlot(SQL_PARAM_INPUT, SQL_C_USHORT, SQL_INTEGER, 0, 0, s.buffer.data(), sizeof value,
                  &s.indicator);
}

bool ParamBinder::IntegerU32(std::uint32_t value) {
  Slot& s = NewSlot(sizeof value);
  std::memcpy(s.buffer.data(), &value, sizeof value);
  return BindSlot(SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, s.buffer.data(), sizeof value,
                  &s.indicator);
}

bool ParamBinder::IntegerNull() {
  // A NULL input still gets a buffer of the type's size to point at; buffer length 0 and
  // SQL_NULL_DATA in the indicator tell the driver there is no value.
  Slot& s = NewSlot(sizeof(std::uint32_t));
  s.indicator = SQL_NULL_DATA;
  return BindSlot(SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, s.buffer.data(), 0,
                  &s.indicator);
}

bool ParamBinder::OutIntegerU32(std::uint32_t* target) {
  // The target is the caller's; the slot supplies only the indicator.
  Slot& s = NewSlot(0);
  return BindSlot(SQL_PARAM_OUTPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, target, sizeof *target,
                  &s.indicator);
}

bool ParamBinder::Smallint(std::int16_t value) {
  Slot& s = NewSlot(sizeof value);
  std::memcpy(s.buffer.data(), &value, sizeof value);
  return BindSlot(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, s.buffer.data(),
                  sizeof value, &s.indicator);
}

bool ParamBinder::SmallintNull() {
  Slot& s = NewSlot(sizeof(std::int16_t));
  s.indicator = SQL_NULL_DATA;
  return BindSlot(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, s.buffer.data(), 0,
                  &s.indicator);
}

bool ParamBinder::OutSmallint(std::int16_t* target) {
  Slot& s = NewSlot(0);
  return BindSlot(SQL_PARAM_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, target, sizeof *target,
                  &s.indicator);
}

bool ParamBinder::Char(std::size_t n, std::string_view text) {
  // The text is converted to UTF-16 and WChar cuts it, so n counts UTF-16 units of the converted
  // text.
  return WChar(n, ToUtf16(text));
}

bool ParamBinder::CharNull(std::size_t n) {
  Slot& s = NewSlot(sizeof(char16_t));
  s.indicator = SQL_NULL_DATA;
  return BindSlot(SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, n, 0, s.buffer.data(), 0,
                  &s.indicator);
}

bool ParamBinder::WChar(std::size_t n, std::u16string_view text) {
  // The buffer has one unit more than the cut text, left zero by NewSlot, as the terminator
  // SQL_NTS needs: "abc" with n 2 binds "ab" in 6 bytes.
  std::u16string_view cut = CutUtf16(text, n);
  Slot& s = NewSlot((cut.size() + 1) * sizeof(char16_t));
  std::memcpy(s.buffer.data(), cut.data(), cut.size() * sizeof(char16_t));
  s.indicator = SQL_NTS;
  return BindSlot(SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, n, 0, s.buffer.data(),
                  static_cast<SQLLEN>(s.buffer.size()), &s.indicator);
}

bool ParamBinder::Binary(std::size_t n, const void* data, std::size_t length) {
  if (length > n) length = n;
  // Length is held to n, and an empty value still gets a one-byte buffer to point at; an indicator
  // of 0 binds an empty value, not NULL. Example: length 10, n 8 binds 8 bytes.
  Slot& s = NewSlot(length ? length : 1);
  if (length) std::memcpy(s.buffer.data(), data, length);
  s.indicator = static_cast<SQLLEN>(length);
  return BindSlot(SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, n, 0, s.buffer.data(),
                  static_cast<SQLLEN>(length), &s.indicator);
}

bool ParamBinder::Timestamp(const SQL_TIMESTAMP_STRUCT& value) {
  Slot& s = NewSlot(sizeof value);
  std::memcpy(s.buffer.data(), &value, sizeof value);
  s.indicator = sizeof value;
  return BindSlot(SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, kTimestampColumnSize,
                  kTimestampDigits, s.buffer.data(), sizeof value, &s.indicator);
}

bool ParamBinder::TimestampNull() {
  Slot& s = NewSlot(sizeof(SQL_TIMESTAMP_STRUCT));
  s.indicator = SQL_NULL_DATA;
  return BindSlot(SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, kTimestampColumnSize,
                  kTimestampDigits, s.buffer.data(), 0, &s.indicator);
}

// The indicator is set to SQL_NULL_DATA before binding, so it reads NULL if the driver writes
// nothing; the buffer length given is in bytes, units times 2.
bool ParamBinder::OutWChar(std::size_t n, char16_t* target, std::size_t units,
                           SQLLEN* indicator) {
  *indicator = SQL_NULL_DATA;
  return BindSlot(SQL_PARAM_OUTPUT, SQL_C_WCHAR, SQL_WVARCHAR, n, 0, target,
                  static_cast<SQLLEN>(units * sizeof(char16_t)), indicator);
}

ColumnRead GetId(SQLHSTMT statement, SQLUSMALLINT column, DbId& target) {
  return GetFixed(statement, column, SQL_C_DOUBLE, target);
}
ColumnRead GetU16(SQLHSTMT statement, SQLUSMALLINT column, std::uint16_t& target) {
  return GetFixed(statement, column, SQL_C_USHORT, target);
}
ColumnRead GetS16(SQLHSTMT statement, SQLUSMALLINT column, std::int16_t& target) {
  return GetFixed(statement, column, SQL_C_SSHORT, target);
}
ColumnRead GetS32(SQLHSTMT statement, SQLUSMALLINT column, std::int32_t& target) {
  return GetFixed(statement, column, SQL_C_SLONG, target);
}
ColumnRead GetU32(SQLHSTMT statement, SQLUSMALLINT column, std::uint32_t& target) {
  return GetFixed(statement, column, SQL_C_ULONG, target);
}

ColumnRead GetText(SQLHSTMT statement, SQLUSMALLINT column, char* buffer, std::size_t size) {
  // With no room, nothing is read: the default ColumnRead has SQL_ERROR, so Ok() is false and the
  // buffer is not touched.
  if (size == 0) return {};
  std::u16string wide(size, u'\0');
  ColumnRead r;
  r.rc = SQLGetData(statement, column, SQL_C_WCHAR, wide.data(),
                    static_cast<SQLLEN>(wide.size() * sizeof(char16_t)), &r.length);
  if (r.HasValue()) {
    // The wide buffer is zero past the driver's terminator; resizing to it keeps that padding out
    // of the UTF-8 text that CopyBounded gets with the buffer's size.
    wide.resize(Utf16Length(wide.c_str()));
    CopyBounded(buffer, size, ToUtf8(wide));
  }
  return r;
}

ColumnRead GetWText(SQLHSTMT statement, SQLUSMALLINT column, char16_t* buffer, std::size_t size) {
  if (size == 0) return {};
  std::u16string wide(size, u'\0');
  ColumnRead r;
  r.rc = SQLGetData(statement, column, SQL_C_WCHAR, wide.data(),
                    static_cast<SQLLEN>(wide.size() * sizeof(char16_t)), &r.length);
  if (r.HasValue()) {
    // size-1 units leave room for the terminator, and CutUtf16 keeps a surrogate pair whole: with
    // size 4 at most 3 units are copied.
    std::u16string_view text = CutUtf16(std::u16string_view(wide.c_str()), size - 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = u'\0';
  }
  return r;
}

ColumnRead GetBinary(SQLHSTMT statement, SQLUSMALLINT column, void* buffer, std::size_t size) {
  ColumnRead r;
  // The driver writes straight into the caller's buffer; the result's length is compared with size
  // to tell a cut value.
  r.rc = SQLGetData(statement, column, SQL_C_BINARY, buffer, static_cast<SQLLEN>(size), &r.length);
  return r;
}

ColumnRead GetTimestamp(SQLHSTMT statement, SQLUSMALLINT column, SystemTime& target) {
  // FromTimestamp runs only on a value, so a NULL or failed read leaves the target as it was.
  SQL_TIMESTAMP_STRUCT ts{};
  ColumnRead r;
  r.rc = SQLGetData(statement, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &r.length);
  if (r.HasValue()) target = FromTimestamp(ts);
  return r;
}
