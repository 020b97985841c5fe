/*
 * Holds the engine's process-wide settings and fills them from the configuration file.
 * Out-of-range integers are clamped to their defaults, and the clamped direct mode is written
 * back. gMonitorMode must be set before ReadStartupOptions runs, since ShowMetric depends on it.
 */
#include "CentralStation/EngineSettings.h"

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"

bool gMonitorMode = false;
bool SecureKeyMode = true;
bool LogDatabaseErrors = false;
int EnterpriseMode = 0;
int MacLogMode = 0;
bool MacLogging = false;
bool HiddenOverride = false;
bool LogPcsTrace = false;
bool ShowMetric = false;
bool SaveMetric = false;
bool LogAlarms = false;
int DirectMode = 0;
double SiteId = -1.0;
bool InstallerKeySecured = false;
std::int64_t EngineStartTime = 0;
bool gEngineStarted = false;

namespace {

// Keeps value within [low, high] inclusive, else gives fallback: InRangeOr(3, 0, 2, 0) is 0,
// InRangeOr(2, 0, 2, 0) is 2.
int InRangeOr(int value, int low, int high, int fallback) {
  return value >= low && value <= high ? value : fallback;
}

}  // namespace

void ReadStartupOptions() {
  ConfigFile config;
  EnterpriseMode = InRangeOr(config.ReadInteger(kKeyEnterpriseMode, 0), 0, 2, 0);
  MacLogMode = InRangeOr(config.ReadInteger(kKeyLogMacMode, 0), 0, 519, 0);
  HiddenOverride = config.ReadShort(kKeyMacParameter, 0) == kHiddenOverrideCode;
  // Depends on MacLogMode read just above, so this line must stay after it.
  MacLogging = MacLogMode == kMacLoggingCode && RunMode == 0;
  LogPcsTrace = config.ReadBool(kKeyLogPcsTrace, false);
  // The trace, when one exists, follows the option for both its file output and its enabling.
  if (gpTrace != nullptr) {
    gpTrace->SetFileTrace(LogPcsTrace);
    gpTrace->SetEnabled(LogPcsTrace);
  }
  // In monitor mode metrics are never shown, whatever the file says.
  ShowMetric = !gMonitorMode && config.ReadBool(kKeyShowMetric, false);
  SaveMetric = config.ReadBool(kKeySaveMetric, false);
  LogAlarms = config.ReadBool(kKeyLogAlarms, false);
  DirectMode = InRangeOr(config.ReadInteger(kKeyDirectMode, 0), 0, 2, 0);
  // Writes the clamped value back under the same key, so an out-of-range direct mode is stored as
  // 0.
  config.WriteInteger(kKeyDirectMode, DirectMode);
}
