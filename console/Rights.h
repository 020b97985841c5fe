#pragma once

// The main window's sheets, in tab order.
enum SheetIndex : int {
  kSheetStatus = 0,
  kSheetMASStatus,
  kSheetAccountManagement,
  kSheetAutomation,
  kSheetOrvalink,
  kSheetInstall,
  kSheetNetwork,
  kSheetUser,
  kSheetCommandQueue,
  kSheetQOS,
  kSheetCount
};

// What decides the rights: the user, the role and the modes.
struct RightsInputs {
  bool hasUser = false;
  bool admin = false;          // a user of level 0
  bool primary = false;        // the communicator endpoint exists with role 1
  bool supervisor = false;
  bool monitor = false;
  int directMode = 0;
  int enterpriseMode = 0;
  bool hiddenOverride = false;
  bool qosEnabled = false;
  bool displayModeIP = false;  // automation mode 1 with auto-ACK mode 1
  bool showMetric = false;
  int receiveMode = 0;
  bool pcsExists = false;
  bool sharedCipher = false;
  bool canClearDatabase = false;
};

struct SheetRight {
  bool enabled = false;
  bool tabShown = false;
};

// Which controls of the whole window are shown and enabled. Fields for
// controls of sheets built elsewhere are computed here all the same.
struct Rights {
  SheetRight sheets[kSheetCount];
  int firstAlarmSheet = kSheetStatus;  // the alarm sheet of the display mode
  int shownSheet = -1;                 // -1: keep the active sheet (administrator)
  bool metricsMenu = false;
  bool traceMenu = false;
  bool changePasswordMenu = false;
  bool userLogMenu = false;
  bool exportSubscribersMenu = false;
  bool clearDatabase = false;
  bool recoveryModeEnabled = false;
  bool recoveryModeShown = false;
  bool alarmControlsShown = false;  // Display Next, the new-alarm box, Auto ON
  bool failToManualEnabled = false;
  bool outPortsShown = false;
  bool inPortsShown = false;
  bool installKeyButton = false;
  bool roleGroupsShown = false;
  bool receiverNumbersShown = false;
  bool reportFormatShown = false;
  bool reportFormatEnabled = false;
  bool vpnShown = false;
  int logoutTextId = 252;  // 252 "Log In", 224 "Log Out"
};

Rights ComputeRights(const RightsInputs& in);
