/*
 * Tests CollectParams, which merges a ParamsEntry of typed fields into a DBConnectParams. It
 * returns how many fields it took, a status text, and whether the password re-entry is to be
 * cleared or is done.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "setup/ParamsChange.h"

namespace {

DBConnectParams Working() {
  DBConnectParams p;
  // Copies the characters into the fixed-size char16_t fields of DBConnectParams.
  auto put = [](char16_t* f, std::u16string t) { std::copy(t.begin(), t.end(), f); };
  put(p.dataSource, u"db1");
  put(p.failoverPartner, u"db2");
  put(p.initialCatalog, u"PCZarn");
  put(p.dsn, u"PCZarn");
  put(p.userId, u"OrvalinkApp");
  put(p.password, u"old");
  return p;
}

TEST(ParamsChangeTest, CollectTable) {
  // The entry's sixth field turns on a password change, with the new password and its re-entry
  // after it. An empty or mismatched re-entry takes nothing at all, giving count 0. A match takes
  // server, failover and password, giving count 3, and an empty failover clears a stored one and
  // counts.
  struct Case {
    const char* name;
    ParamsEntry entry;
    int count;
    std::u16string status, password, failover;
    bool clearReentry, reentryDone;
  } cases[] = {
      {"unchanged fields are counted", {u"db1", u"db2", u"PCZarn", u"PCZarn", u"OrvalinkApp"},
       5, u"", u"old", u"db2", false, false},
      {"failover set to none", {u"db1", u"", u"", u"", u""}, 2, u"", u"old", u"", false, false},
      {"a typed server missing from the list", {u"typed:5433", u"db2", u"", u"", u""}, 2, u"",
       u"old", u"db2", false, false},
      {"empty re-entry", {u"db1", u"db2", u"", u"", u"", true, u"new", u""}, 0,
       u"Re-Entered Password Invalid!", u"old", u"db2", true, false},
      {"mismatch", {u"db1", u"db2", u"", u"", u"", true, u"new", u"nwe"}, 0,
       u"Re-Entered Password does not match", u"old", u"db2", true, false},
      {"match", {u"db1", u"db2", u"", u"", u"", true, u"new", u"new"}, 3, u"", u"new", u"db2",
       false, true},
  };
  for (const Case& c : cases) {
    DBConnectParams working = Working();
    const CollectResult r = CollectParams(c.entry, working);
    EXPECT_EQ(r.count, c.count) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.clearReentry, c.clearReentry) << c.name;
    EXPECT_EQ(r.reentryDone, c.reentryDone) << c.name;
    EXPECT_EQ(std::u16string(working.password), c.password) << c.name;
    EXPECT_EQ(std::u16string(working.failoverPartner), c.failover) << c.name;
  }
}

TEST(ParamsChangeTest, NoneOnAnEmptyFailoverCountsNothing) {
  DBConnectParams working;
  EXPECT_EQ(CollectParams({u"", u"", u"", u"", u""}, working).count, 0);
  // Without the change flag, even a long typed password counts nothing.
  EXPECT_EQ(CollectParams({u"", u"", u"", u"", u"", false, std::u16string(80, u'p')}, working).count, 0);
}

}  // namespace
