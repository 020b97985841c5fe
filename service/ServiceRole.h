#pragma once
#include <string>

// What tells the two service programs apart, and the lines the host writes
// to the journal for each.
struct ServiceRole {
  int supervisorFlag;       // SupervisorFlag: 0 receiver, 1 supervisor
  const char* serviceName;  // unit name, journal identifier, own lines
  const char* title;        // ApplicationTitle
  const char* textPrefix;   // first word of the fatal-error line
  bool logsEngineTexts;     // the engine's service texts reach the journal
};

// The receiver service; its engine texts are logged.
inline constexpr ServiceRole kReceiverRole{0, "SVCZarnPC", "SVCZarn", "SVCZarn", true};
// The supervisor service; it has no service-text sink, so its engine texts
// are dropped.
inline constexpr ServiceRole kSupervisorRole{1, "SUPVZarnPC", "SUPVZarn", "SUPVZarnPC", false};

// The start error text: the start code's own text cut to 49 characters, or
// "Error Code: N" for a code without one.
std::string StartErrorText(int code);

// The fatal line for a non-zero start code: "<prefix> Service Application
// Fatal Error - " followed by a blank and the start error text, or in its
// place `settingError` (the setting that ended the start) when not empty.
std::string FatalStartLine(const ServiceRole& role, int code, const std::string& settingError = "");

// The warning for a status server that does not serve: "<prefix> Service
// Application Warning - " and a blank, then "Could not start TCP Status
// Reporting" without one, or "TCP Status Reporting Svc Err Code: N" with
// its last error when it does not listen; "" when it listens.
std::string StatusMonitorWarning(const ServiceRole& role, bool exists, bool listening,
                                 int lastError);

// "<service> started up!" and "<service> stopped!".
std::string StartedLine(const ServiceRole& role);
std::string StoppedLine(const ServiceRole& role);
