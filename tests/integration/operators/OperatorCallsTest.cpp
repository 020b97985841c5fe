/*
 * Tests the operator calls of QueryMaker against the test database: reads by id or by name, name
 * uniqueness and renames, the name length limit, listing rows that have no name, storing codes,
 * and deletion. Each test uses fresh names from the fixture's NewName so rows from different tests
 * do not meet. Add saves a row and reads it back by name to get its id, and marks the test failed
 * if either step fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/OperatorCalls.h"
#include "data/OperatorCode.h"
#include "data/QueryMaker.h"
#include "foundation/Utf16.h"
#include "tests/integration/operators/OperatorTestEnv.h"

namespace {

using OperatorCallsTest = optest::OperatorTest;

// Only ASCII a to z are raised, so the case-blind checks cover ASCII letters only.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c -= u'a' - u'A';
  }
  return text;
}

// A new operator of `name` and level with `code` (a pattern when null); its
// id.
DbId Add(QueryMaker& qm, const std::u16string& name, int level,
         const unsigned char* code = nullptr) {
  // A full-size code filled with 0x5A serves tests that never log in.
  unsigned char pattern[kOperatorCodeSize];
  std::memset(pattern, 0x5A, sizeof pattern);
  EXPECT_TRUE(qm.Operators().SaveUser(DbId::None(), name.c_str(), code ? code : pattern,
                                      kOperatorCodeSize, level));
  OperatorRec rec;
  EXPECT_TRUE(qm.Operators().GetUserRecW(DbId::None(), name.c_str(), rec));
  return rec.operatorId;
}

TEST_F(OperatorCallsTest, OperatorsAreReadByIdOrByNameInAnyCase) {
  QueryMaker qm;
  const std::u16string name = NewName("r");
  // The name is saved with trailing blanks and expected back without them.
  const DbId id = Add(qm, name + u"   ", 1);  // stored without its blanks
  ASSERT_TRUE(id.IsRow());

  struct Case {
    DbId id;
    std::u16string name;
  } cases[] = {{id, u""}, {DbId(0), name}, {DbId::None(), Upper(name)}, {DbId(0), name + u"  "}};
  for (const Case& c : cases) {
    OperatorRec rec;
    ASSERT_TRUE(qm.Operators().GetUserRecW(c.id, c.name.c_str(), rec)) << ToUtf8(c.name);
    EXPECT_EQ(rec.operatorId, id);
    EXPECT_EQ(std::u16string(rec.name), name);
    EXPECT_EQ(rec.level, 1);
  }
  OperatorRec rec;
  // The level is preset to 9 to show that a failed read clears the record.
  rec.level = 9;
  EXPECT_FALSE(qm.Operators().GetUserRecW(DbId(0), (name + u"x").c_str(), rec));
  EXPECT_EQ(rec.level, 0) << "the record is cleared";
  EXPECT_FALSE(qm.Operators().GetUserRecW(DbId(0), nullptr, rec));
}

TEST_F(OperatorCallsTest, NamesAreUniqueAndAnOperatorKeepsItsOwn) {
  QueryMaker qm;
  const std::u16string first = NewName("a"), second = NewName("b");
  const DbId firstId = Add(qm, first, 1);
  const DbId secondId = Add(qm, second, 1);
  unsigned char code[kOperatorCodeSize] = {};
  // Three saves are refused: a taken name, the same name in another case, and renaming the second
  // operator onto the first. The rename passes a null code of length 0.
  EXPECT_FALSE(qm.Operators().SaveUser(DbId::None(), first.c_str(), code, sizeof code, 1))
      << "a taken name";
  EXPECT_FALSE(qm.Operators().SaveUser(DbId::None(), Upper(first).c_str(), code, sizeof code, 1))
      << "in another case";
  EXPECT_FALSE(qm.Operators().SaveUser(secondId, first.c_str(), nullptr, 0, 1))
      << "a rename onto another";

  // Saving with its own id and its own name is not a collision; only the level changes.
  ASSERT_TRUE(qm.Operators().SaveUser(firstId, first.c_str(), nullptr, 0, 0))
      << "its own name, a new level";
  OperatorRec rec;
  ASSERT_TRUE(qm.Operators().GetUserRecW(firstId, nullptr, rec));
  EXPECT_EQ(rec.level, 0);
  ASSERT_TRUE(qm.Operators().SaveUser(secondId, (second + u"n").c_str(), nullptr, 0, 1));
  ASSERT_TRUE(qm.Operators().GetUserRecW(secondId, nullptr, rec));
  EXPECT_EQ(std::u16string(rec.name), second + u"n");

  std::vector<OperatorRec> all;
  ASSERT_TRUE(qm.Operators().GetAllUsers(all));
  int named = 0;
  // After the refused saves, exactly one listed row carries the first name.
  for (const OperatorRec& r : all) named += std::u16string(r.name) == first;
  EXPECT_EQ(named, 1);

  // A save for an id with no row fails instead of inserting one.
  EXPECT_FALSE(qm.Operators().SaveUser(DbId(1e12), (second + u"z").c_str(), nullptr, 0, 1))
      << "no such operator";
}

TEST_F(OperatorCallsTest, NamesLongerThan30AreRefusedNotCut) {
  QueryMaker qm;
  std::u16string longest = NewName("l");
  // A name of exactly kOperatorNameSize characters is accepted and read back whole.
  longest.resize(kOperatorNameSize, u'n');
  const DbId id = Add(qm, longest, 1);
  OperatorRec rec;
  ASSERT_TRUE(qm.Operators().GetUserRecW(id, nullptr, rec));
  EXPECT_EQ(std::u16string(rec.name), longest);

  unsigned char code[kOperatorCodeSize] = {};
  const std::u16string tooLong = NewName("t") + std::u16string(kOperatorNameSize, u'x');
  EXPECT_FALSE(qm.Operators().SaveUser(DbId::None(), tooLong.c_str(), code, sizeof code, 1));
  // Its first kOperatorNameSize characters are not found either, which proves the refused name was
  // not cut down and stored.
  EXPECT_FALSE(qm.Operators().GetUserRecW(DbId::None(),
                                          tooLong.substr(0, kOperatorNameSize).c_str(), rec));
  EXPECT_FALSE(qm.Operators().SaveUser(id, (longest + u"x").c_str(), nullptr, 0, 1));
}

TEST_F(OperatorCallsTest, AnOperatorWithoutANameIsListedByItsRowNumber) {
  QueryMaker qm;
  const std::vector<std::vector<std::string>> rows =
      dbtest::QueryRows(login_, "SELECT test_put_operator(NULL, 1::smallint, NULL)");
  ASSERT_EQ(rows.size(), 1u);
  const DbId id(std::stod(rows[0][0]));
  std::vector<OperatorRec> all;
  ASSERT_TRUE(qm.Operators().GetAllUsers(all));
  bool found = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].operatorId.IsRow());
    if (i > 0) {
      // Ids must be strictly increasing through the list.
      EXPECT_LT(all[i - 1].operatorId, all[i].operatorId) << "in id order";
    }
    if (all[i].operatorId != id) continue;
    found = true;
    // An unnamed row is listed as "User " plus its index in this list and a blank; at index 3 that
    // is "User 3 ".
    EXPECT_EQ(ToUtf8(all[i].name), "User " + std::to_string(i) + " ");
  }
  EXPECT_TRUE(found);
}

TEST_F(OperatorCallsTest, CodesAreStoredWholeForKnownOperatorsOnly) {
  QueryMaker qm;
  const std::u16string name = NewName("c");
  unsigned char first[kOperatorCodeSize];
  ASSERT_TRUE(MakeOperatorCode(u"first", first));
  const DbId id = Add(qm, name, 1, first);
  StoredOperatorCode code;
  ASSERT_TRUE(qm.Operators().GetPasswordW(name.c_str(), code));
  // The stored length is the full code size.
  EXPECT_EQ(code.length, kOperatorCodeSize);
  EXPECT_TRUE(OperatorCodeMatches(u"first", code));

  unsigned char next[kOperatorCodeSize];
  ASSERT_TRUE(MakeOperatorCode(u"second", next));
  ASSERT_TRUE(qm.Operators().SaveUserPassword(id, next, sizeof next));
  // A lookup with a trailing blank still finds the operator.
  ASSERT_TRUE(qm.Operators().GetPasswordW((name + u" ").c_str(), code));
  EXPECT_EQ(std::memcmp(code.bytes, next, sizeof next), 0);
  // bytes has room for one more byte after the code, and that byte is 0.
  EXPECT_EQ(code.bytes[kOperatorCodeSize], 0);

  struct Case {
    DbId id;
    std::size_t length;
  } refused[] = {
      {DbId(0), sizeof next}, {DbId::None(), sizeof next}, {DbId(1e12), sizeof next}, {id, 49}};
  unsigned char longer[49] = {};
  for (const Case& c : refused) {
    EXPECT_FALSE(qm.Operators().SaveUserPassword(c.id, longer, c.length))
        << c.id.value() << " " << c.length;
  }
  EXPECT_FALSE(qm.Operators().GetPasswordW((name + u"x").c_str(), code));
  // A failed lookup sets the length to 0.
  EXPECT_EQ(code.length, 0u);
}

TEST_F(OperatorCallsTest, DeletingTakesTheOperatorAndFailsForAnUnknownOne) {
  QueryMaker qm;
  const std::u16string name = NewName("d");
  const DbId id = Add(qm, name, 1);
  ASSERT_TRUE(qm.Operators().DeleteUser(id));
  OperatorRec rec;
  EXPECT_FALSE(qm.Operators().GetUserRecW(id, nullptr, rec));
  EXPECT_FALSE(qm.Operators().DeleteUser(id));
  // The same name can be added again after deletion, and it gets a larger id.
  EXPECT_LT(id, Add(qm, name, 1)) << "the name is free again, ids are not reused";
}

}  // namespace
