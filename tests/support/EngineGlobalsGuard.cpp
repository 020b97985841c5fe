/*
 * Puts back, on destruction, the engine-wide settings a test changed. Construction snapshots every
 * setting into saved_. The destructor first runs the recorded release steps, then assigns each
 * saved value back. The process role is restored last by role_'s own destructor, which runs after
 * this body.
 */
#include "tests/support/EngineGlobalsGuard.h"

#include "CentralStation/Receiver/EngineSettings.h"

namespace testsupport {

// role_ is declared before saved_, so the role is saved before the settings.
EngineGlobalsGuard::EngineGlobalsGuard() : saved_(Current()) {}

EngineGlobalsGuard::~EngineGlobalsGuard() {
  // Newest first, so a slot claimed twice ends with its first holder: claim A over X, then B over
  // A; releasing B claims A back, then releasing A claims X back.
  for (auto release = releases_.rbegin(); release != releases_.rend(); ++release) (*release)();
  gMonitorMode = saved_.monitorMode;
  SecureKeyMode = saved_.secureKeyMode;
  LogDatabaseErrors = saved_.logDatabaseErrors;
  MacLogging = saved_.macLogging;
  HiddenOverride = saved_.hiddenOverride;
  LogPcsTrace = saved_.logPcsTrace;
  ShowMetric = saved_.showMetric;
  SaveMetric = saved_.saveMetric;
  LogAlarms = saved_.logAlarms;
  InstallerKeySecured = saved_.installerKeySecured;
  gEngineStarted = saved_.engineStarted;
  EnterpriseMode = saved_.enterpriseMode;
  MacLogMode = saved_.macLogMode;
  DirectMode = saved_.directMode;
  SiteId = saved_.siteId;
  EngineStartTime = saved_.engineStartTime;
}

EngineGlobalsGuard::Settings EngineGlobalsGuard::Current() {
  // Aggregate order must match the field order of Settings; the bools come first, then the ints,
  // the site id and the start time.
  return {gMonitorMode,    SecureKeyMode,       LogDatabaseErrors, MacLogging,
          HiddenOverride,  LogPcsTrace,         ShowMetric,        SaveMetric,
          LogAlarms,       InstallerKeySecured, gEngineStarted,    EnterpriseMode,
          MacLogMode,      DirectMode,          SiteId,            EngineStartTime};
}

}  // namespace testsupport
