#pragma once
#include <cstddef>
#include <functional>
#include <type_traits>

// A row id of the database. The database's ids are bigints from 1; here an
// id is held as a double, as the system holds it: bound as SQL_C_DOUBLE
// (ParamBinder::Id, GetId), kept as its 8 bytes in the alarm journal, exact
// up to 2^53. The binders hand the driver the id itself as the double's
// storage, so the class holds that double and nothing else.
//
// A negative id is none: not saved yet, not found, not given (None() is
// -1). 0 is not negative, so it is set, but it is no row of the database:
// the built-in operator's id, the start of a read of the rows after an id,
// and what a record holds before it is read. IsRow() tells a database row.
class DbId {
 public:
  // None.
  constexpr DbId() = default;
  constexpr explicit DbId(double value) : value_(value) {}

  // The id of nothing (-1).
  static constexpr DbId None() { return DbId(); }

  // Negative: no id.
  constexpr bool IsNone() const { return value_ < 0; }
  // Not negative: an id, 0 included.
  constexpr bool IsSet() const { return value_ >= 0; }
  // From 1: the id of a row of the database.
  constexpr bool IsRow() const { return value_ > 0; }

  // The number, for printing and for the few interfaces that take a double.
  constexpr double value() const { return value_; }

  friend constexpr bool operator==(DbId a, DbId b) { return a.value_ == b.value_; }
  friend constexpr bool operator<(DbId a, DbId b) { return a.value_ < b.value_; }

 private:
  double value_ = -1.0;
};

static_assert(sizeof(DbId) == sizeof(double));
static_assert(std::is_trivially_copyable_v<DbId> && std::is_standard_layout_v<DbId>);

template <>
struct std::hash<DbId> {
  std::size_t operator()(DbId id) const noexcept { return std::hash<double>()(id.value()); }
};
