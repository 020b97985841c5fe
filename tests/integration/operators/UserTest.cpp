/*
 * Integration tests of User against the test cluster: adding, renaming, releveling, changing
 * passwords and deleting database operators; who may make those changes; name and password length
 * limits; the growing wait after failed checks; and the built-in operator's service password,
 * which is stored protected and checked even with the database marked down. Every User here shares
 * the fixture's ManualClock, so a wait passes by Advance instead of sleeping. Most tests read the
 * audit log only after their User objects have gone out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "data/CryptProtect.h"
#include "data/QueryMaker.h"
#include "data/User.h"
#include "foundation/Utf16.h"
#include "platform/Clock.h"
#include "tests/integration/operators/OperatorTestEnv.h"

namespace {

using std::chrono::seconds;

class UserTest : public optest::OperatorTest {
 protected:
  // Past the longest wait after failed checks.
  void WaitItOut() { clock_.Advance(std::chrono::minutes(5)); }
  // Stores `bytes` unchanged as the service value, through a User constructed with true, so a test
  // can plant either a plain value or one it protected itself.
  void WriteServiceValue(const std::string& bytes) {
    User writer(true, clock_);
    ASSERT_TRUE(writer.WriteServicePassword(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size()));
  }
  // Expected audit text for a change the operator `user` made on itself, where the administrator's
  // changes carry the built-in name instead.
  std::string Line(const std::u16string& user, const std::string& rest) {
    return "User: " + ToUtf8(user) + ", " + rest;
  }

  // Starts at the real time, and only Advance moves it, so a wait test sees exactly the seconds it
  // adds.
  platform::ManualClock clock_{std::chrono::system_clock::now()};
};

// Log lines are compared as a multiset: both sides are sorted before EXPECT_EQ.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(UserTest, AnOperatorIsAddedCheckedRenamedReleveledGivenAPasswordAndDeleted) {
  const std::u16string name = NewName("u"), renamed = name + u"r";
  const std::string admin = "User: Orvalink, ";
  {
    User builtIn(true, clock_);
    // Trailing spaces are trimmed: the operator is found by the bare name, and the audit line
    // shows it without them.
    ASSERT_TRUE(builtIn.AddUser((name + u"  ").c_str(), u"first-pw", 1));
    User op(false, clock_);
    ASSERT_TRUE(op.GetUserW(name.c_str()));
    EXPECT_FALSE(op.IsBuiltIn());
    EXPECT_EQ(op.Level(), 1);
    EXPECT_TRUE(op.Id().IsRow());
    EXPECT_TRUE(op.CheckPassword(u"first-pw"));

    // The first call changes only the name (the trailing space is trimmed and the level stays 1)
    // and logs one name update; the second changes only the level, logging "from 1 to 0".
    ASSERT_TRUE(builtIn.UpdateUser(op.Id(), (renamed + u" ").c_str(), 1));
    ASSERT_TRUE(builtIn.UpdateUser(op.Id(), renamed.c_str(), 0));
    User again(false, clock_);
    ASSERT_TRUE(again.GetUserW(renamed.c_str()));
    EXPECT_EQ(again.Id(), op.Id());
    EXPECT_EQ(again.Level(), 0);
    ASSERT_TRUE(again.ChangePassword(u"second-pw"));
    // The old password fails and starts a 1 s wait (the "failure 1, wait 1 s" line), so the clock
    // moves one second before the new password is tried.
    EXPECT_FALSE(again.CheckPassword(u"first-pw"));
    clock_.Advance(seconds(1));
    EXPECT_TRUE(again.CheckPassword(u"second-pw"));

    ASSERT_TRUE(builtIn.DeleteUser(again.Id()));
    User gone(false, clock_);
    EXPECT_FALSE(gone.GetUserW(renamed.c_str()));
  }
  const std::vector<std::string> expected = {
      admin + "Added User-" + ToUtf8(name),
      admin + "Name Update-" + ToUtf8(name) + " from " + ToUtf8(name) + " to " + ToUtf8(renamed),
      admin + "Level Update-" + ToUtf8(renamed) + " from 1 to 0",
      Line(renamed, "Password Changed-" + ToUtf8(renamed) + " from ***** to *****"),
      Line(renamed, "Login Attempt Fail-failure 1, wait 1 s"),
      admin + "Deleted User-" + ToUtf8(renamed),
  };
  EXPECT_EQ(Sorted(AuditLines()), Sorted(expected));
  const std::string log = testsupport::ReadFile(home_.Home() + "UserAdmin.log");
  // Neither password's text may appear anywhere in the log; the change line shows only asterisks.
  EXPECT_EQ(log.find("first-pw"), std::string::npos);
  EXPECT_EQ(log.find("second-pw"), std::string::npos);
}

TEST_F(UserTest, OnlyAdministratorsChangeOperatorsAndNeverTheirOwnId) {
  const std::u16string opName = NewName("o"), adminName = NewName("a"), other = NewName("x");
  {
    User builtIn(true, clock_);
    ASSERT_TRUE(builtIn.AddUser(opName.c_str(), u"pw", 1));
    ASSERT_TRUE(builtIn.AddUser(adminName.c_str(), u"pw", 0));
    User op(false, clock_), dbAdmin(false, clock_);
    ASSERT_TRUE(op.GetUserW(opName.c_str()));
    ASSERT_TRUE(dbAdmin.GetUserW(adminName.c_str()));

    // A level-1 operator may add, change and delete no one. A level-0 administrator may not delete
    // or rename its own Id. Even the built-in User is refused on the built-in Id and on an Id with
    // no row.
    EXPECT_FALSE(op.AddUser(other.c_str(), u"pw", 1));
    EXPECT_FALSE(op.UpdateUser(dbAdmin.Id(), other.c_str(), 1));
    EXPECT_FALSE(op.DeleteUser(dbAdmin.Id()));
    EXPECT_FALSE(dbAdmin.DeleteUser(dbAdmin.Id()));
    EXPECT_FALSE(dbAdmin.UpdateUser(dbAdmin.Id(), other.c_str(), 1));
    EXPECT_FALSE(builtIn.DeleteUser(kBuiltInOperatorId));
    EXPECT_FALSE(builtIn.UpdateUser(kBuiltInOperatorId, other.c_str(), 1));
    EXPECT_FALSE(builtIn.DeleteUser(DbId(1e12))) << "no such operator";
    EXPECT_FALSE(builtIn.UpdateUser(DbId(1e12), other.c_str(), 1));

    // Names a database operator cannot have.
    const std::u16string refused[] = {u"",         u"   ",        u"Orvalink", u"ORVALINK",
                                      u"orvalink  ", opName,       adminName,
                                      other + std::u16string(kOperatorNameSize, u'n')};
    // Each refused name fails both as a new operator and as a rename of op. For opName the rename
    // would be to op's own name, so adminName, which another operator holds, is tried instead.
    for (const std::u16string& name : refused) {
      EXPECT_FALSE(dbAdmin.AddUser(name.c_str(), u"pw", 1)) << ToUtf8(name);
      EXPECT_FALSE(dbAdmin.UpdateUser(op.Id(), name == opName ? adminName.c_str() : name.c_str(), 1))
          << ToUtf8(name);
    }
    User placeholder(false, clock_);
    // Lookup of the built-in name goes by exact case (a trailing blank is still trimmed, as a
    // later test shows), and a failed lookup leaves the User unloaded.
    EXPECT_FALSE(placeholder.GetUserW(u"orvalink")) << "the built-in name only exactly";
    EXPECT_FALSE(placeholder.Loaded());
  }
  // Only the two AddUser calls of the setup are logged.
  EXPECT_EQ(AuditLines().size(), 2u) << "refused changes write nothing";
}

TEST_F(UserTest, TheLongestNameAndPasswordAreTakenWholeAndLongerOnesRefusedEverywhere) {
  std::u16string name = NewName("n");
  // The name is padded with 'n' to exactly kOperatorNameSize characters.
  name.resize(kOperatorNameSize, u'n');
  // The longest password is kOperatorPasswordSize copies of a non-ASCII character; one more
  // character makes it too long.
  const std::u16string longest(kOperatorPasswordSize, u'\u00e9'), tooLong = longest + u"x";
  {
    User builtIn(true, clock_);
    EXPECT_FALSE(builtIn.AddUser(name.c_str(), tooLong.c_str(), 1));
    EXPECT_FALSE(builtIn.AddUser(name.c_str(), u"", 1));
    EXPECT_FALSE(builtIn.AddUser(name.c_str(), nullptr, 1));
    ASSERT_TRUE(builtIn.AddUser(name.c_str(), longest.c_str(), 1));
    User op(false, clock_);
    ASSERT_TRUE(op.GetUserW(name.c_str()));
    EXPECT_EQ(std::u16string(op.Name()), name);
    // Lengths that are refused return false without counting as failures, so the right password
    // passes with no clock advance after three refusals.
    EXPECT_FALSE(op.CheckPassword(tooLong.c_str()));
    EXPECT_FALSE(op.CheckPassword(u""));
    EXPECT_FALSE(op.CheckPassword(nullptr));
    EXPECT_TRUE(op.CheckPassword(longest.c_str())) << "refused lengths start no wait";
    EXPECT_FALSE(op.ChangePassword(tooLong.c_str()));
    EXPECT_FALSE(op.ChangePassword(u""));
    // The built-in operator's stored password has the same length limits.
    EXPECT_FALSE(builtIn.ChangePassword(tooLong.c_str()));
    EXPECT_FALSE(builtIn.ChangePassword(u""));
    ASSERT_TRUE(builtIn.ChangePassword(longest.c_str()));
    EXPECT_TRUE(builtIn.CheckPassword(longest.c_str()));
    EXPECT_FALSE(builtIn.CheckPassword(tooLong.c_str()));
    ASSERT_TRUE(builtIn.DeleteUser(op.Id()));
  }
  const std::vector<std::string> lines = AuditLines();
  // Three lines: the add, the built-in's password change and the deletion. The refused calls
  // logged nothing. AuditLines keeps file order, so the deletion is last.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "User: Orvalink, Deleted User-" + ToUtf8(name));
}

TEST_F(UserTest, FailedChecksMakeTheOperatorWaitLongerEachTime) {
  const std::u16string name = NewName("w");
  {
    User builtIn(true, clock_);
    ASSERT_TRUE(builtIn.AddUser(name.c_str(), u"right", 1));
  }
  {
    // Two Users for one operator, one looked up by the name in capitals, share the same wait, so
    // the wait belongs to the operator and not to the User object.
    User op(false, clock_), sameInCapitals(false, clock_);
    ASSERT_TRUE(op.GetUserW(name.c_str()));
    std::u16string upper = name;
    // ASCII letters only; database operator lookup ignores case.
    for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? c - 32 : c;
    ASSERT_TRUE(sameInCapitals.GetUserW(upper.c_str()));

    // Trace: failure 1 sets a 1 s wait. The right password tried at once is refused with 1 s left.
    // After 1 s a wrong one is failure 2 with a 2 s wait. After 1 s more the right one is refused,
    // 1 s left. After the third second it passes, which resets the count, so the next wrong one is
    // failure 1 again.
    EXPECT_FALSE(op.CheckPassword(u"wrong"));
    EXPECT_FALSE(sameInCapitals.CheckPassword(u"right")) << "the same operator waits";
    clock_.Advance(seconds(1));
    EXPECT_FALSE(op.CheckPassword(u"wrong"));
    clock_.Advance(seconds(1));
    EXPECT_FALSE(op.CheckPassword(u"right"));
    clock_.Advance(seconds(1));
    EXPECT_TRUE(op.CheckPassword(u"right"));
    EXPECT_FALSE(op.CheckPassword(u"wrong"));
    clock_.Advance(seconds(1));
    EXPECT_TRUE(sameInCapitals.CheckPassword(u"right")) << "a pass started the count again";
  }
  std::vector<std::string> lines;
  // Only the failure lines are compared; the setup's add line is left out.
  for (const std::string& line : AuditLines()) {
    if (line.find("Login Attempt Fail") != std::string::npos) lines.push_back(line);
  }
  const std::string fail = "Login Attempt Fail-";
  EXPECT_EQ(Sorted(lines), Sorted({
                               Line(name, fail + "failure 1, wait 1 s"),
                               Line(name, fail + "refused, wait 1 s more"),
                               Line(name, fail + "failure 2, wait 2 s"),
                               Line(name, fail + "refused, wait 1 s more"),
                               Line(name, fail + "failure 1, wait 1 s"),
                           }));
}

TEST_F(UserTest, BuiltInOperatorWithThePlainDefaultPassesWithExactlyTheDefault) {
  // The plain, unprotected stored value has trailing blanks, yet only "Drovesta" exactly passes. A
  // different case, a trailing space or no-break space, a missing letter or an accented letter
  // each fail.
  WriteServiceValue("Drovesta   ");
  User user(false, clock_);
  ASSERT_TRUE(user.GetUserW(u"Orvalink "));
  EXPECT_TRUE(user.IsBuiltIn());
  EXPECT_EQ(user.Level(), 0);
  EXPECT_EQ(user.Id(), kBuiltInOperatorId);
  for (const char16_t* wrong : {u"drovesta", u"Drovesta ", u"Drovest", u"Dr\u00f6vesta",
                                u"Drovesta\u00a0"}) {
    EXPECT_FALSE(user.CheckPassword(wrong)) << ToUtf8(wrong);
    EXPECT_FALSE(user.DefaultPasswordInUse());
    // Each failure's wait is cleared before the next try, so a refusal by the wait cannot be taken
    // for a wrong password.
    WaitItOut();
  }
  EXPECT_TRUE(user.CheckPassword(u"Drovesta"));
  EXPECT_TRUE(user.DefaultPasswordInUse()) << "the console asks for a new password";
}

TEST_F(UserTest, ANewInstallationsBuiltInOperatorHasTheDefaultProtectedUntilItIsChanged) {
  // A fresh installation gets the default written. Once a value exists, the same call reports
  // kServicePasswordPresent and leaves the value alone.
  ASSERT_EQ(SaveDefaultServicePassword(), kServicePasswordWritten);
  User builtIn(true, clock_);
  unsigned char stored[kServicePasswordRoom];
  std::size_t length = 0;
  ASSERT_TRUE(builtIn.ReadServicePassword(stored, length));
  const std::string raw(reinterpret_cast<const char*>(stored), length);
  const std::u16string wide = u"Drovesta";
  // Neither the UTF-8 bytes nor the UTF-16 bytes of the default appear in the stored value.
  EXPECT_EQ(raw.find("Drovesta"), std::string::npos) << "never in the clear";
  EXPECT_EQ(raw.find(std::string(reinterpret_cast<const char*>(wide.data()), 2 * wide.size())),
            std::string::npos);

  EXPECT_FALSE(builtIn.CheckPassword(u"drovesta"));
  EXPECT_FALSE(builtIn.DefaultPasswordInUse());
  WaitItOut();
  EXPECT_TRUE(builtIn.CheckPassword(u"Drovesta"));
  EXPECT_TRUE(builtIn.DefaultPasswordInUse()) << "the console asks for a new password";
  // Changing to the default itself is refused.
  EXPECT_FALSE(builtIn.ChangePassword(u"Drovesta")) << "the default is no new password";
  ASSERT_TRUE(builtIn.ChangePassword(u"Fresh-pw1"));

  EXPECT_EQ(SaveDefaultServicePassword(), kServicePasswordPresent);
  EXPECT_FALSE(builtIn.CheckPassword(u"Drovesta")) << "a changed password is kept";
  WaitItOut();
  EXPECT_TRUE(builtIn.CheckPassword(u"Fresh-pw1"));
  EXPECT_FALSE(builtIn.DefaultPasswordInUse());
}

TEST_F(UserTest, BuiltInOperatorWithAProtectedPasswordLogsInWhileTheDatabaseIsDown) {
  const std::u16string password = u"N3w-s\u00e9cr\u00e9t";
  {
    User builtIn(true, clock_);
    ASSERT_TRUE(builtIn.ChangePassword(password.c_str()));
    unsigned char stored[kServicePasswordRoom];
    std::size_t length = 0;
    ASSERT_TRUE(builtIn.ReadServicePassword(stored, length));
    const std::string raw(reinterpret_cast<const char*>(stored), length);
    // The UTF-16 bytes, two per code unit, as a search pattern.
    const std::string plain(reinterpret_cast<const char*>(password.data()), 2 * password.size());
    EXPECT_EQ(raw.find(plain), std::string::npos) << "stored protected, not in the clear";

    // With the database marked invalid, the built-in operator is still checked against its stored
    // value. Each wrong try is followed by WaitItOut so the next one is judged on its own.
    QueryMaker::setDBValid(false);
    EXPECT_TRUE(builtIn.CheckPassword(password.c_str()));
    EXPECT_FALSE(builtIn.DefaultPasswordInUse());
    EXPECT_FALSE(builtIn.CheckPassword(u"Drovesta"));
    WaitItOut();
    EXPECT_FALSE(builtIn.CheckPassword(password.substr(1).c_str()));
    WaitItOut();
    User placeholder(false, clock_);
    // While the database is down, a database operator's lookup fails, but the built-in name still
    // loads and checks.
    EXPECT_FALSE(placeholder.GetUserW(NewName("z").c_str())) << "no database operator";
    ASSERT_TRUE(placeholder.GetUserW(u"Orvalink"));
    EXPECT_TRUE(placeholder.CheckPassword(password.c_str()));
    QueryMaker::setDBValid(true);
  }
  const std::vector<std::string> lines = AuditLines();
  ASSERT_FALSE(lines.empty());
  // The first audit line is the built-in operator's own password change.
  EXPECT_EQ(lines[0], "User: Orvalink, Password Changed-Orvalink from ***** to *****");
}

TEST_F(UserTest, BuiltInOperatorWithoutAUsableValueLetsNobodyIn) {
  User builtIn(true, clock_);
  // No service value has been written in this test, so even the default fails.
  EXPECT_FALSE(builtIn.CheckPassword(u"Drovesta")) << "no value";
  WaitItOut();

  unsigned char blob[kServicePasswordRoom];
  std::size_t blobLength = 0;
  const char16_t other[] = u"secret";
  struct Case {
    const void* plain;
    std::size_t length;
    const char* entropy;
    const char16_t* tried;
  } cases[] = {
      {"", 0, kServicePasswordEntropy, u"x"},     // protected, but empty
      {other, 12, "another entropy", u"secret"},  // not protected as this value is
  };
  for (const Case& c : cases) {
    // Protects the plain bytes into blob, then stores the result as the service value.
    ASSERT_TRUE(CryptProtect().Protect(c.plain, c.length, blob, sizeof blob, blobLength, c.entropy));
    WriteServiceValue(std::string(reinterpret_cast<const char*>(blob), blobLength));
    EXPECT_FALSE(builtIn.CheckPassword(c.tried)) << ToUtf8(c.tried);
    WaitItOut();
  }

  WriteServiceValue("Drovesta");
  // The plain default is stored, but the check fails while no ConfigMgmt exists. Rebuilding it as
  // SetUp does makes the same check pass.
  config_.reset();
  EXPECT_FALSE(builtIn.CheckPassword(u"Drovesta")) << "no configuration manager";
  WaitItOut();
  config_ = std::make_unique<ConfigMgmt>("ZarnPC.ini");
  EXPECT_TRUE(builtIn.CheckPassword(u"Drovesta"));
}

}  // namespace
