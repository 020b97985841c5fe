/*
 * Checks that ParseSwitches turns an argument list into an action and a silent flag. INSTALL and
 * UNINSTALL match in any letter case, bare or after one '/' or '-', and SILENT may stand before or
 * after the action. An empty list gives kRun.
 */
#include "service/Switches.h"

#include <gtest/gtest.h>

namespace {

using Action = ServiceSwitches::Action;

TEST(SwitchesTest, InstallUninstallAndSilentInAnySpelling) {
  const struct {
    std::vector<std::string> args;
    Action action;
    bool silent;
  } cases[] = {
      {{}, Action::kRun, false},
      {{"INSTALL"}, Action::kInstall, false},
      {{"install"}, Action::kInstall, false},
      {{"/INSTALL"}, Action::kInstall, false},
      {{"-install"}, Action::kInstall, false},
      {{"INSTALL", "SILENT"}, Action::kInstall, true},
      {{"/silent", "/Install"}, Action::kInstall, true},
      {{"UNINSTALL"}, Action::kUninstall, false},
      {{"-uninstall", "-SILENT"}, Action::kUninstall, true},
      {{"SILENT"}, Action::kRun, true},
      {{"UNINSTALL", "INSTALL"}, Action::kUninstall, false},
      {{"INSTALLX", "//INSTALL", "--install", "foo"}, Action::kRun, false},
  };
  // Near misses are ignored rather than refused, leaving kRun: INSTALLX, a doubled prefix such as
  // '//' or '--', and an unknown word.
  for (const auto& c : cases) {
    const ServiceSwitches switches = ParseSwitches(c.args);
    std::string label;
    for (const auto& arg : c.args) label += arg + " ";
    EXPECT_EQ(switches.action, c.action) << label;
    EXPECT_EQ(switches.silent, c.silent) << label;
  }
}

}  // namespace
