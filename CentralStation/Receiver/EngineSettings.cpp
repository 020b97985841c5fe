#include "CentralStation/Receiver/EngineSettings.h"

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
std::atomic<double> SiteId{-1.0};
std::atomic<bool> InstallerKeySecured{false};
std::atomic<std::int64_t> EngineStartTime{0};
std::atomic<bool> gEngineStarted{false};

namespace {

int InRangeOr(int value, int low, int high, int fallback) {
  return value >= low && value <= high ? value : fallback;
}

}  // namespace

void ReadStartupOptions() {
  ConfigFile config;
  EnterpriseMode = InRangeOr(config.ReadInteger(kKeyEnterpriseMode, kDefaultEnterpriseMode), 0, 2, 0);
  MacLogMode = InRangeOr(config.ReadInteger(kKeyLogMacMode, kDefaultLogMacMode), 0, 519, 0);
  HiddenOverride = config.ReadShort(kKeyMacParameter, kDefaultMacParameter) == kHiddenOverrideCode;
  MacLogging = MacLogMode == kMacLoggingCode && RunMode == 0;
  LogPcsTrace = config.ReadBool(kKeyLogPcsTrace, kDefaultLogPcsTrace);
  if (gpTrace != nullptr) {
    gpTrace->SetFileTrace(LogPcsTrace);
    gpTrace->SetEnabled(LogPcsTrace);
  }
  ShowMetric = !gMonitorMode && config.ReadBool(kKeyShowMetric, kDefaultShowMetric);
  SaveMetric = config.ReadBool(kKeySaveMetric, kDefaultSaveMetric);
  LogAlarms = config.ReadBool(kKeyLogAlarms, kDefaultLogAlarms);
  DirectMode = InRangeOr(config.ReadInteger(kKeyDirectMode, kDefaultDirectMode), 0, 2, 0);
  config.WriteInteger(kKeyDirectMode, DirectMode);
}
