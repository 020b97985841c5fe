/*
 * ComputeRights turns the user, role and mode flags into one Rights value that the window applies.
 * It is a pure function: every field is set from the inputs alone.
 */
#include "console/Rights.h"

namespace {

// Sets enabled and tabShown to the same value, for sheets that are either fully usable or fully
// hidden.
SheetRight Enabled(bool on) { return SheetRight{on, on}; }

}  // namespace

Rights ComputeRights(const RightsInputs& in) {
  Rights r;
  // Admin rights need a logged-in user, so a stale admin flag with no user grants nothing.
  const bool admin = in.hasUser && in.admin;
  const bool direct = in.directMode != 0;
  r.metricsMenu = in.showMetric && !in.monitor;
  r.traceMenu = admin && !in.supervisor;
  r.changePasswordMenu = admin && in.primary;
  r.userLogMenu = admin;
  r.clearDatabase = in.canClearDatabase;
  r.recoveryModeEnabled = in.canClearDatabase;
  r.recoveryModeShown = !in.supervisor;
  r.exportSubscribersMenu = admin && !direct && !in.supervisor;
  r.alarmControlsShown = !in.monitor;
  r.failToManualEnabled = !in.monitor;

  r.sheets[kSheetMASStatus].enabled = true;
  // In IP display mode, the MAS status tab becomes the alarm sheet, and the status sheet stays
  // enabled but its tab is hidden. Otherwise the status tab is shown only to an administrator, and
  // the MAS status sheet is enabled without a tab.
  if (!in.monitor && in.displayModeIP) {
    r.sheets[kSheetMASStatus].tabShown = true;
    r.sheets[kSheetStatus] = {true, false};
    r.firstAlarmSheet = kSheetMASStatus;
  } else {
    r.sheets[kSheetStatus] = {true, admin};
    r.sheets[kSheetMASStatus].tabShown = false;
    r.firstAlarmSheet = kSheetStatus;
  }
  r.sheets[kSheetNetwork] = Enabled(admin);
  // For a non-supervisor, receiveMode 0 shows in-ports only, 2 shows out-ports only, and any other
  // value shows both.
  r.outPortsShown = in.receiveMode != 0 && !in.supervisor;
  r.inPortsShown = in.receiveMode != 2 && !in.supervisor;
  r.sheets[kSheetInstall] = Enabled(admin && !in.supervisor);
  r.installKeyButton = in.pcsExists && !in.sharedCipher;
  r.roleGroupsShown = !direct;
  r.sheets[kSheetOrvalink] = Enabled(admin);
  r.receiverNumbersShown = admin && in.enterpriseMode != 2;
  r.reportFormatShown = admin;
  r.reportFormatEnabled = in.enterpriseMode != 2;
  r.vpnShown = in.enterpriseMode == 0;
  r.sheets[kSheetUser] = Enabled(admin && !in.supervisor);
  r.sheets[kSheetAutomation] = Enabled(admin);
  r.sheets[kSheetAccountManagement] = Enabled(admin && !direct);
  r.sheets[kSheetCommandQueue] = Enabled(!in.supervisor && ((admin && !direct) || in.hiddenOverride));
  // The QOS sheet needs qosEnabled or the hidden override, and even then only an administrator
  // outside supervisor role gets it.
  if (in.qosEnabled || in.hiddenOverride) {
    r.sheets[kSheetQOS] = Enabled(admin && !in.supervisor);
  } else {
    r.sheets[kSheetQOS] = Enabled(false);
  }
  r.logoutTextId = in.hasUser ? 224 : 252;
  // A non-administrator is moved to the alarm sheet, for example the MAS status sheet in IP
  // display mode. An administrator keeps whatever sheet was active.
  r.shownSheet = admin ? -1 : r.firstAlarmSheet;
  return r;
}
