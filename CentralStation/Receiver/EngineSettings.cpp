/*
 * Defines the engine-wide option globals; ReadStartupOptions fills the plain ones from the ini
 * file and reads any integer option outside its range as 0. PackMAC and UnpackMAC turn a six-byte
 * MAC into one 64-bit word and back, so TracedMAC is stored and loaded whole.
 */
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
bool HiddenOverride = false;
bool LogPcsTrace = false;
bool ShowMetric = false;
bool SaveMetric = false;
int DirectMode = 0;
std::atomic<DbId> SiteId{DbId::None()};
std::atomic<bool> InstallerKeySecured{false};
std::atomic<std::int64_t> EngineStartTime{0};
std::atomic<bool> gEngineStarted{false};
std::atomic<bool> LogAlarms{false};
std::atomic<bool> MacLogging{false};
std::atomic<bool> MessageTraceOn{false};
std::atomic<std::uint64_t> TracedMAC{0};

// The first byte ends up highest: 01 02 03 04 05 06 packs to 0x010203040506, with the top 16 bits
// zero.
std::uint64_t PackMAC(const std::uint8_t mac[6]) {
  std::uint64_t packed = 0;
  for (int i = 0; i < 6; ++i) packed = packed << 8 | mac[i];
  return packed;
}

void UnpackMAC(std::uint64_t packed, std::uint8_t mac[6]) {
  for (int i = 5; i >= 0; --i, packed >>= 8) mac[i] = static_cast<std::uint8_t>(packed & 0xFF);
}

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
  // This is on only when the raw mode equals kMacLoggingCode and RunMode is 0.
  MacLogging.store(MacLogMode == kMacLoggingCode && RunMode == 0);
  LogPcsTrace = config.ReadBool(kKeyLogPcsTrace, kDefaultLogPcsTrace);
  if (gpTrace != nullptr) {
    gpTrace->SetFileTrace(LogPcsTrace);
    gpTrace->SetEnabled(LogPcsTrace);
  }
  // Monitor mode turns ShowMetric off whatever the ini file says.
  ShowMetric = !gMonitorMode && config.ReadBool(kKeyShowMetric, kDefaultShowMetric);
  SaveMetric = config.ReadBool(kKeySaveMetric, kDefaultSaveMetric);
  LogAlarms = config.ReadBool(kKeyLogAlarms, kDefaultLogAlarms);
  DirectMode = InRangeOr(config.ReadInteger(kKeyDirectMode, kDefaultDirectMode), 0, 2, 0);
  // The mode in force is written back, so an out-of-range entry becomes 0 in the file.
  config.WriteInteger(kKeyDirectMode, DirectMode);
}
