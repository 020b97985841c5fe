#pragma once
#include <atomic>
#include <cstdint>

#include "data/DbId.h"

// Engine-wide settings, read once by engine start (ReadStartupOptions) and
// consulted by many modules. The plain ones are written only on the
// engine-control thread before the engine's threads start, and read freely
// afterwards. Options are not re-read by RestartEngine: a changed
// DIRECT_MODE_ or ENTERPRISE_MODE_ takes effect at the next process start.

extern bool gMonitorMode;       // desktop only: watch and command a running service
extern bool SecureKeyMode;      // subscriber key data kept enciphered
extern bool LogDatabaseErrors;  // database errors go to the dated SQL log
extern int EnterpriseMode;      // 0..2; 2 = enterprise
extern int MacLogMode;          // raw 0..519
extern bool HiddenOverride;     // skips the static-address check
extern bool LogPcsTrace;
extern bool ShowMetric;
extern bool SaveMetric;
extern int DirectMode;          // 0..2; 1 = direct mode

// The state below changes while engine threads run (the site registration
// of engine start and of the site check-in, the control server's installer
// code, start, stop and restart), so each is atomic; a reader takes one
// value with a single load.
extern std::atomic<DbId> SiteId;  // this receiver's own site id, or none
extern std::atomic<bool> InstallerKeySecured;
extern std::atomic<std::int64_t> EngineStartTime;  // seconds since 1970, set at the end of start
extern std::atomic<bool> gEngineStarted;
// The alarm logs' switch: read at start, switched by the metrics window.
extern std::atomic<bool> LogAlarms;
// The per-message trace of every communicator: set at start in the service
// ("LOG_MAC_MODE_"), switched by the trace window, read by the listeners.
extern std::atomic<bool> MacLogging;

// The trace window's switches, set by the console while engine threads read
// them: the per-message trace and the one MAC it follows. The MAC is packed
// into the low 48 bits (first byte highest), so a reader never sees half of
// an old MAC and half of a new one.
extern std::atomic<bool> MessageTraceOn;
extern std::atomic<std::uint64_t> TracedMAC;
std::uint64_t PackMAC(const std::uint8_t mac[6]);
void UnpackMAC(std::uint64_t packed, std::uint8_t mac[6]);

// Codes compared with "LOG_MAC_MODE_" and "MAC_PARAMETER_".
constexpr int kMacLoggingCode = 461;
constexpr int kHiddenOverrideCode = 862;

// Reads the start-up options from the ini file (values out of range read as
// their defaults) and writes the DIRECT_MODE_ in force back. Hands
// LOG_PCS_TRACE_ to the trace as its file-trace and enabled switches.
void ReadStartupOptions();
