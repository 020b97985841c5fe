/*
 * Checks AuthorizeProgramInFirewall and CwindowsFirewall against a FakeFirewallBackend built over
 * a FakeFirewallState. The table test copies each case's state, runs one authorisation and then
 * inspects the copy. It checks the result, the number of add calls, whether the program ends as an
 * enabled entry, and that every opened profile was released. Further tests cover a repeated run,
 * argument checks in AppIsEnabled and the shipped backend, which reports the firewall off.
 */
#include "Tools/clsFW.h"

#include <gtest/gtest.h>

#include "tests/support/FakeFirewall.h"

namespace {

// The program path is the key into the fake's programs map, and kName is the title an add must
// store.
constexpr const char* kPath = "/usr/bin/SVCZarn";
constexpr const char* kName = "ZarnPC";

struct StepCase {
  const char* what;
  FakeFirewallState state;
  bool expected;
  bool listedEnabled;  // the program is an enabled entry afterwards
  // The number of add calls the fake must have counted.
  int adds;
};

FakeFirewallState On() {
  FakeFirewallState s;
  s.on = true;
  return s;
}
// Pre-lists the program under the title "old" with the given enabled flag.
FakeFirewallState With(FakeFirewallState s, bool enabled) {
  s.programs[kPath] = {"old", enabled};
  return s;
}
// The pointer to member picks which of the fake's call results is set to kFwFail, so one helper
// covers the open, enabled, find and add failures.
FakeFirewallState Failing(FakeFirewallState s, int32_t FakeFirewallState::*call) {
  s.*call = kFwFail;
  return s;
}

TEST(FirewallStepTest, Table) {
  const StepCase cases[] = {
      {"off: success, nothing touched", FakeFirewallState{}, true, false, 0},
      {"off with a failing add: never asked", Failing(FakeFirewallState{}, &FakeFirewallState::addResult), true, false, 0},
      {"on, missing: added", On(), true, true, 1},
      {"on, present and enabled: unchanged", With(On(), true), true, true, 0},
      {"on, present but disabled: enabled", With(On(), false), true, true, 1},
      {"manager unreachable", Failing(On(), &FakeFirewallState::openResult), false, false, 0},
      {"profile state unreadable", Failing(On(), &FakeFirewallState::enabledResult), false, false, 0},
      {"lookup fails", Failing(On(), &FakeFirewallState::findResult), false, false, 0},
      {"add fails", Failing(On(), &FakeFirewallState::addResult), false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs on its own copy, and the expectations below are read from this copy after the
    // call.
    FakeFirewallState state = c.state;
    FakeFirewallBackend backend(state);
    EXPECT_EQ(AuthorizeProgramInFirewall(backend, kPath, kName), c.expected);
    EXPECT_EQ(state.adds, c.adds);
    const auto it = state.programs.find(kPath);
    EXPECT_EQ(it != state.programs.end() && it->second.enabled, c.listedEnabled);
    EXPECT_EQ(state.openProfiles, 0) << "the profile is released in every case";
  }
}

TEST(FirewallStepTest, AddedUnderItsTitleAndASecondRunChangesNothing) {
  FakeFirewallState state = On();
  FakeFirewallBackend backend(state);
  ASSERT_TRUE(AuthorizeProgramInFirewall(backend, kPath, kName));
  EXPECT_EQ(state.programs.at(kPath).name, kName);
  ASSERT_TRUE(AuthorizeProgramInFirewall(backend, kPath, kName));
  // The second run finds an enabled entry and adds nothing, so the count stays at 1.
  EXPECT_EQ(state.adds, 1);
}

TEST(FirewallHelperTest, AppIsEnabledRefusesMissingArguments) {
  FakeFirewallState state = On();
  FakeFirewallBackend backend(state);
  CwindowsFirewall firewall(backend);
  std::unique_ptr<FirewallProfile> profile;
  // Initialize fills profile, and later calls take its raw pointer.
  ASSERT_EQ(firewall.Initialize(profile), kFwOk);
  EXPECT_EQ(firewall.AppIsEnabled(nullptr, kPath, kName), kFwInvalidArg);
  EXPECT_EQ(firewall.AppIsEnabled(profile.get(), "", kName), kFwInvalidArg);
  EXPECT_EQ(firewall.AppIsEnabled(profile.get(), kPath, ""), kFwInvalidArg);
  EXPECT_EQ(state.adds, 0);
  firewall.Cleanup(profile);
  // Cleanup resets the owning pointer to null.
  EXPECT_EQ(profile, nullptr);
}

TEST(FirewallHelperTest, ShippedBackendReportsOffAndSucceeds) {
  CwindowsFirewall firewall(ShippedFirewallBackend());
  std::unique_ptr<FirewallProfile> profile;
  ASSERT_EQ(firewall.Initialize(profile), kFwOk);
  bool on = true;
  EXPECT_EQ(firewall.IsOn(profile.get(), on), kFwOk);
  EXPECT_FALSE(on);
  firewall.Cleanup(profile);
  // The shipped backend reports the firewall off, so authorising succeeds without touching
  // anything.
  EXPECT_TRUE(AuthorizeProgramInFirewall(ShippedFirewallBackend(), kPath, kName));
}

}  // namespace
