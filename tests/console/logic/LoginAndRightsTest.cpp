/*
 * Tests LoginCheck against a fake operator account, and ComputeRights against tables of inputs.
 * The fake knows four names with fixed levels and accepts only the password "secret". It records
 * every lookup, password check and logged action, so each test can show which steps ran. The
 * rights cases start from Admin() or from no user and change one or two inputs each.
 */
#include <gtest/gtest.h>

#include "console/LoginCheck.h"
#include "console/Rights.h"
#include "data/User.h"

namespace {

// An account that knows one operator per name, and records what is asked.
class FakeAccount final : public OperatorAccount {
 public:
  std::u16string Name() const override { return name_; }
  int Level() const override { return level_; }
  // An unknown name returns false and leaves name_ and the level of the last match unchanged (1
  // before any match).
  bool GetUserW(const char16_t* name) override {
    lookups.push_back(name);
    // Levels: admin 0, oper 1, odd 2, and a name of thirty 'n' characters 0, the last one for the
    // thirty-character cut.
    if (std::u16string(name) == u"admin") level_ = 0;
    else if (std::u16string(name) == u"oper") level_ = 1;
    else if (std::u16string(name) == u"odd") level_ = 2;
    else if (std::u16string(name) == std::u16string(30, u'n')) level_ = 0;
    else return false;
    name_ = name;
    return true;
  }
  // The password is recorded before it is compared, so checks counts every attempt that reached
  // the password step.
  bool CheckPassword(const char16_t* password) override {
    checks.push_back(password);
    return std::u16string(password) == u"secret";
  }
  bool DefaultPasswordInUse() const override { return false; }
  bool ChangePassword(const char16_t*) override { return true; }
  bool GetAllUsers(std::vector<OperatorRec>&) override { return true; }
  bool AddUser(const char16_t*, const char16_t*, int) override { return true; }
  bool DeleteUser(DbId) override { return true; }
  bool UpdateUser(DbId, const char16_t*, int) override { return true; }
  // Only the action code is kept; the text argument is dropped.
  void LogUserAction(int action, const char16_t*) override { actions.push_back(action); }

  std::vector<std::u16string> lookups, checks;
  std::vector<int> actions;

 private:
  std::u16string name_;
  int level_ = 1;
};

TEST(LoginCheckTest, BothFieldsEmptyCancelsWithoutAnAttempt) {
  FakeAccount account;
  LoginCheck check(&account, false);
  // An empty name and an empty password reject at once, with no lookup, no logged action and an
  // attempt count still at 0.
  EXPECT_EQ(check.Verify(u"", u"").outcome, LoginCheck::Outcome::kRejected);
  EXPECT_EQ(check.Attempts(), 0);
  EXPECT_TRUE(account.actions.empty());
  EXPECT_TRUE(account.lookups.empty());
}

TEST(LoginCheckTest, ThreeFailuresThenTheFourthOkCancelsWithoutACheck) {
  FakeAccount account;
  LoginCheck check(&account, false);
  for (int i = 0; i < 3; ++i) {
    // Each wrong password keeps the dialog open with message 335, and that message must not
    // contain the typed password.
    const LoginCheck::Verdict verdict = check.Verify(u"admin", u"wrong");
    EXPECT_EQ(verdict.outcome, LoginCheck::Outcome::kStay);
    EXPECT_EQ(verdict.messageId, 335);
    EXPECT_EQ(verdict.message.find(u"wrong"), std::u16string::npos);
  }
  // The fourth call is rejected even with the right password.
  EXPECT_EQ(check.Verify(u"admin", u"secret").outcome, LoginCheck::Outcome::kRejected);
  // Only three password checks ran, so the fourth call stopped before CheckPassword.
  EXPECT_EQ(account.checks.size(), 3u);
  EXPECT_EQ(account.actions, (std::vector<int>{kActionLoginFail, kActionLoginFail, kActionLoginFail}));
}

// With password "secret", the supervisor role accepts only level 0, while without it levels 0 and
// 1 pass. A name whose level is refused stays with 656, and an unknown name stays with 335.
TEST(LoginCheckTest, LevelsByRole) {
  struct Case {
    const char16_t* name;
    bool supervisor;
    LoginCheck::Outcome outcome;
    int messageId;
  };
  const Case cases[] = {
      {u"admin", false, LoginCheck::Outcome::kAccepted, 0},
      {u"admin", true, LoginCheck::Outcome::kAccepted, 0},
      {u"oper", false, LoginCheck::Outcome::kAccepted, 0},
      {u"oper", true, LoginCheck::Outcome::kStay, 656},
      {u"odd", false, LoginCheck::Outcome::kStay, 656},
      {u"nobody", false, LoginCheck::Outcome::kStay, 335},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.name)));
    FakeAccount account;
    LoginCheck check(&account, c.supervisor);
    const LoginCheck::Verdict verdict = check.Verify(c.name, u"secret");
    EXPECT_EQ(verdict.outcome, c.outcome);
    EXPECT_EQ(verdict.messageId, c.messageId);
    // Every verdict logs exactly one action: success when accepted, failure otherwise.
    ASSERT_EQ(account.actions.size(), 1u);
    EXPECT_EQ(account.actions[0],
              c.outcome == LoginCheck::Outcome::kAccepted ? kActionLoginSuccess : kActionLoginFail);
  }
}

TEST(LoginCheckTest, NameIsCheckedByItsFirstThirtyCharacters) {
  FakeAccount account;
  LoginCheck check(&account, false);
  // A 31-character name is cut to its first 30 before the lookup, so it matches the thirty-'n'
  // account.
  EXPECT_EQ(check.Verify(std::u16string(31, u'n'), u"secret").outcome, LoginCheck::Outcome::kAccepted);
  ASSERT_EQ(account.lookups.size(), 1u);
  EXPECT_EQ(account.lookups[0].size(), 30u);
  // A null account rejects outright.
  EXPECT_EQ(LoginCheck(nullptr, false).Verify(u"admin", u"secret").outcome, LoginCheck::Outcome::kRejected);
}

// hasUser, admin, primary and pcsExists set, with every other input at its default.
RightsInputs Admin() {
  RightsInputs in;
  in.hasUser = true;
  in.admin = true;
  in.primary = true;
  in.pcsExists = true;
  return in;
}

TEST(RightsTest, KeyRightsByUserRoleAndMode) {
  struct Case {
    const char* name;
    RightsInputs in;
    bool userSheet, accounts, commandQueue, qos, install, trace, changePassword;
    int shownSheet, logoutText;
  };
  RightsInputs nobody;
  RightsInputs operatorUser;
  operatorUser.hasUser = true;
  RightsInputs supervisor = Admin();
  supervisor.supervisor = true;
  RightsInputs direct = Admin();
  direct.directMode = 1;
  // hidden starts from no user, and hiddenOverride alone opens only the command-queue tab.
  RightsInputs hidden = nobody;
  hidden.hiddenOverride = true;
  RightsInputs qos = Admin();
  qos.qosEnabled = true;
  RightsInputs secondary = Admin();
  secondary.primary = false;
  RightsInputs ip = operatorUser;
  ip.displayModeIP = true;
  // logoutTextId is 252 only where hasUser is false (nobody and hidden override) and 224 in every
  // other case. secondary differs from admin only in losing the change-password menu. direct mode
  // drops the accounts and queue tabs, and qos adds only the QoS tab.
  const Case cases[] = {
      {"nobody", nobody, false, false, false, false, false, false, false, kSheetStatus, 252},
      {"operator", operatorUser, false, false, false, false, false, false, false, kSheetStatus, 224},
      {"admin", Admin(), true, true, true, false, true, true, true, -1, 224},
      {"supervisor", supervisor, false, true, false, false, false, false, true, -1, 224},
      {"direct", direct, true, false, false, false, true, true, true, -1, 224},
      {"hidden override", hidden, false, false, true, false, false, false, false, kSheetStatus, 252},
      {"qos", qos, true, true, true, true, true, true, true, -1, 224},
      {"secondary", secondary, true, true, true, false, true, true, false, -1, 224},
      {"display mode IP", ip, false, false, false, false, false, false, false, kSheetMASStatus, 224},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rights r = ComputeRights(c.in);
    EXPECT_EQ(r.sheets[kSheetUser].tabShown, c.userSheet);
    EXPECT_EQ(r.sheets[kSheetAccountManagement].tabShown, c.accounts);
    EXPECT_EQ(r.sheets[kSheetCommandQueue].tabShown, c.commandQueue);
    EXPECT_EQ(r.sheets[kSheetQOS].tabShown, c.qos);
    EXPECT_EQ(r.sheets[kSheetInstall].tabShown, c.install);
    EXPECT_EQ(r.traceMenu, c.trace);
    EXPECT_EQ(r.changePasswordMenu, c.changePassword);
    EXPECT_EQ(r.shownSheet, c.shownSheet);
    EXPECT_EQ(r.logoutTextId, c.logoutText);
  }
}

// IP display mode swaps the status sheet for the MAS status sheet and makes it the first alarm
// sheet. Monitor mode swaps back and hides the alarm controls, fail-to-manual and metrics.
TEST(RightsTest, AlarmSheetByDisplayModeAndMonitorMode) {
  RightsInputs in = Admin();
  in.displayModeIP = true;
  Rights r = ComputeRights(in);
  EXPECT_TRUE(r.sheets[kSheetMASStatus].tabShown);
  EXPECT_FALSE(r.sheets[kSheetStatus].tabShown);
  EXPECT_EQ(r.firstAlarmSheet, kSheetMASStatus);
  in.monitor = true;
  r = ComputeRights(in);
  EXPECT_FALSE(r.sheets[kSheetMASStatus].tabShown);
  EXPECT_TRUE(r.sheets[kSheetStatus].tabShown);
  EXPECT_FALSE(r.alarmControlsShown);
  EXPECT_FALSE(r.failToManualEnabled);
  EXPECT_FALSE(r.metricsMenu);
  in.monitor = false;
  // With showMetric and enterprise mode 2, the metrics menu shows while receiver numbers, report
  // format and VPN are hidden; receive mode 2 then shows out ports and not in ports.
  in.showMetric = true;
  in.enterpriseMode = 2;
  r = ComputeRights(in);
  EXPECT_TRUE(r.metricsMenu);
  EXPECT_FALSE(r.receiverNumbersShown);
  EXPECT_FALSE(r.reportFormatEnabled);
  EXPECT_FALSE(r.vpnShown);
  in.receiveMode = 2;
  r = ComputeRights(in);
  EXPECT_TRUE(r.outPortsShown);
  EXPECT_FALSE(r.inPortsShown);
}

}  // namespace
