#pragma once
#include <cstdint>
#include <optional>

// The status panel's logic, free of widgets: from one set of inputs (the
// engine's objects in engine mode, the service's last status reply in
// monitor mode, fixed values while the service does not answer) and the
// alert memories, what each status button shows. The window applies the
// result; nothing here reads a global.

// Status of a status button.
inline constexpr int kStatusOK = 0;       // green
inline constexpr int kStatusWarning = 1;  // yellow
inline constexpr int kStatusFailure = 2;  // red

// A language string: its number and the built-in English text.
struct PanelText {
  int id = 0;
  const char16_t* text = u"";
};

struct StatusInputs {
  int automationOn = 0;
  int automationMode = 0;  // 0 none, 1 IP, 2 serial
  int automationUp = 0;
  int masConnected = 0;
  int receiveMode = 0;     // 0, 1, 2
  int linkState = 0;       // 16 OK, 256 offline, 512 blocked
  int optionMask = 0;
  std::uint32_t lastGoodIP = 0;
  int registered = 0;
  int regState = 0;        // 1 pending, 2 sent
};

// The fixed inputs of monitor mode while the service does not answer.
StatusInputs ServiceStoppedInputs();

// The alert and the four state memories, each true while the last state
// shown was good. Trouble(m) raises the alert on a change to bad,
// Restore(m) clears it on a change back.
struct AlertMemory {
  bool localAlert = false;
  bool automationOK = true;
  bool autoIPOK = true;
  bool privateOK = true;
  bool databaseOK = true;
};
void Trouble(AlertMemory& memory, bool& stateOK);
void Restore(AlertMemory& memory, bool& stateOK);

// What changes on one button; an empty field leaves it as it is.
struct ButtonUpdate {
  std::optional<bool> visible;
  std::optional<int> status;
  std::optional<PanelText> text;
};

struct PanelContext {
  bool monitor = false;
  bool serviceConnected = false;  // monitor mode: the service answered
  bool supervisor = false;
};

struct StatusPanelView {
  ButtonUpdate service, automation, mas, network;
  bool testButtonShown = false;  // the alarm sheet's network-service test button
  bool reconnect = false;        // monitor mode: connect the status link again
};

// One refresh of the status panel; updates `memory`.
StatusPanelView ComputeStatusPanel(const StatusInputs& in, const PanelContext& context,
                                   AlertMemory& memory);

// The system button from the system status (-1: the service does not
// answer): 0 and -1 "System OK" green, 16 yellow, else red.
struct SystemView {
  int status;
  PanelText text;
};
SystemView ComputeSystemButton(int systemStatus, bool monitor);

// The database button from the tester's connected flag and mirror state;
// updates `memory`. `freshConnection` is set when the database came back,
// so that the next use opens a new connection.
struct DatabaseView {
  int status;
  PanelText text;
  bool freshConnection = false;
};
DatabaseView ComputeDatabaseButton(bool connected, int mirrorState, AlertMemory& memory);
