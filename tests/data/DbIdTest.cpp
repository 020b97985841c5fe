/*
 * Pins the rules of DbId, a double used as a database id. -1 is the none value, and any negative
 * number counts as none. Zero is set but is not a row, and rows start at one. Ids compare, order
 * and hash by their number, so they work as map keys, and an id has exactly the bytes of its
 * double.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>

#include "data/DbId.h"

namespace {

TEST(DbIdTest, NoneIsMinusOneAndEveryNegativeIdIsNone) {
  EXPECT_EQ(DbId::None().value(), -1.0);
  EXPECT_EQ(DbId(), DbId::None()) << "an id not given is none";
  for (const double v : {-1.0, -2.0, -5.0}) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(DbId(v).IsNone());
    EXPECT_FALSE(DbId(v).IsSet());
    EXPECT_FALSE(DbId(v).IsRow());
  }
}

TEST(DbIdTest, ZeroIsSetButNoRowAndRowsStartAtOne) {
  EXPECT_FALSE(DbId(0).IsNone());
  EXPECT_TRUE(DbId(0).IsSet());
  EXPECT_FALSE(DbId(0).IsRow());
  // 9007199254740992 is 2^53, the edge up to which every integer is exact in a double.
  for (const double v : {1.0, 42.0, 9007199254740992.0}) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(DbId(v).IsSet());
    EXPECT_TRUE(DbId(v).IsRow());
    EXPECT_EQ(DbId(v).value(), v) << "exact up to 2^53";
  }
}

TEST(DbIdTest, IdsCompareAndOrderByTheirNumber) {
  EXPECT_EQ(DbId(7), DbId(7.0));
  EXPECT_NE(DbId(7), DbId(8));
  EXPECT_TRUE(DbId::None() < DbId(0));
  EXPECT_TRUE(DbId(2) < DbId(10));
  EXPECT_FALSE(DbId(10) < DbId(2));
  // The map orders by id, so None (-1) comes first and 2 comes before 10.
  std::map<DbId, int> rows{{DbId(10), 1}, {DbId(2), 2}, {DbId::None(), 3}};
  EXPECT_EQ(rows.begin()->first, DbId::None());
  EXPECT_EQ(std::next(rows.begin())->first, DbId(2));
  EXPECT_EQ(std::hash<DbId>()(DbId(5)), std::hash<DbId>()(DbId(5.0)));
}

// The binders hand the driver the id itself as a double, and a record is
// copied byte for byte: an id's bytes are its double's.
TEST(DbIdTest, AnIdsBytesAreItsDoubles) {
  EXPECT_EQ(std::bit_cast<double>(DbId(123456789.0)), 123456789.0);
  EXPECT_EQ(std::bit_cast<DbId>(987.0), DbId(987));
  EXPECT_EQ(std::bit_cast<double>(DbId::None()), -1.0);
}

}  // namespace
