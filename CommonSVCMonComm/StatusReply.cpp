/*
 * Builds two status texts from a StatusEngine: a reply of comma-terminated KEY=value items kept
 * under 300 characters, and a two-part dashboard line. The reply asks the engine for each optional
 * status object and writes that object's items only when it is present. Every item passes through
 * Append. Append skips any item that would reach the limit, so a later, shorter item may still
 * fit. The dashboard text picks one language string for the network state and one for the
 * automation state.
 */
#include "CommonSVCMonComm/StatusReply.h"

#include <cstdio>

#include "foundation/Language.h"

namespace {

constexpr std::size_t kReplyLimit = 300;
constexpr int kNetLinkUp = 16;
constexpr int kNetReopen = 256;
constexpr int kNetBlocked = 512;
constexpr int kAutomationIP = 1;
constexpr int kAutomationSerial = 2;

// Appends one formatted item while the text stays under the limit.
template <class... Args>
void Append(std::string& text, const char* format, Args... args) {
  // Any item whose formatted length is 64 characters or more is skipped whole rather than cut.
  char item[64];
  const int n = std::snprintf(item, sizeof item, format, args...);
  // A result of n <= 0 covers format errors and empty output. A result of n >= 64 means snprintf
  // truncated the item.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof item) return;
  // Example: with 290 characters held, "CSMODE=1," (9) gives 299 and is appended, while a
  // 10-character item would give 300 and is skipped.
  if (text.size() + static_cast<std::size_t>(n) < kReplyLimit) text.append(item, n);
}

// The checks run in order and the first match wins, so an engine that has not started hides every
// station state. A netIPState other than the three named constants gives an empty part. A null
// network link counts as not registered.
std::u16string NetworkPart(StatusEngine& engine, const StationStatus& station) {
  if (!engine.EngineStarted()) return LoadLangString(553, u"Private LAN Offline");
  if (station.receiveMode == 0) return LoadLangString(321, u"Private LAN");
  if (station.netIPState == kNetBlocked) return LoadLangString(322, u"Orvalink Blocked");
  if (station.netIPState == kNetLinkUp) return LoadLangString(323, u"Orvalink OK");
  if (station.netIPState != kNetReopen) return u"";
  if (engine.LastGoodIP() == 0) return LoadLangString(266, u"IP Offline");
  StatusNetworkLink* link = engine.NetworkLink();
  if (link == nullptr || link->GetRegistered() == 0) return LoadLangString(302, u"Not Registered");
  return LoadLangString(381, u"Connecting");
}

// Manual mode needs both automationOn and automationMode at 0. A nonzero automationOn with mode 0
// falls through to the empty string. Serial mode reads the station's ready flag. IP mode asks the
// engine, and an absent automation status counts as offline.
std::u16string AutomationPart(StatusEngine& engine, const StationStatus& station) {
  if (station.automationOn == 0 && station.automationMode == 0) {
    return LoadLangString(294, u"Manual Mode");
  }
  if (station.automationMode == kAutomationSerial) {
    return station.automationReady != 0 ? LoadLangString(320, u"Automation OK")
                                        : LoadLangString(319, u"Auto OffLine");
  }
  if (station.automationMode == kAutomationIP) {
    const std::optional<AutomationStatus> automation = engine.Automation();
    return automation && automation->connected ? LoadLangString(567, u"Auto IP OK")
                                               : LoadLangString(566, u"Auto IP OffLine");
  }
  return u"";
}

}  // namespace

std::string BuildStatusReply(StatusEngine& engine) {
  std::string text;
  // The station is fetched once and reused for the first items, for CSSTATUS and for the
  // CFGREFRESH condition.
  const std::optional<StationStatus> station = engine.Station();
  if (station) {
    Append(text, "CSMODE=%d,", station->automationOn);
    Append(text, "CSFORMAT=%d,", station->automationMode);
    Append(text, "CSAUTOSTATUS=%d,", station->automationReady);
    Append(text, "CSRECEIVER=%d,", station->receiveMode);
    Append(text, "CSOVLKIP=%d,", station->netIPState);
    Append(text, "OVLREPORTFORMAT=%d,", station->reportFormat);
    Append(text, "AUTO_ACK_MODE=%d,", station->autoAckMode);
  }
  if (const std::optional<AutomationStatus> automation = engine.Automation()) {
    Append(text, "MASSTATUS=%d,", automation->connected ? 1 : 0);
    // The %.16s format writes at most 16 characters of the client address.
    Append(text, "MASIP=%.16s,", automation->clientAddress.c_str());
  }
  if (const std::optional<ListenerStatus> listeners = engine.Listeners()) {
    Append(text, "PCSSTATUS=%d,", listeners->optionMask);
    Append(text, "PCSRECOVERYMODE=%d,", listeners->recoveryMode ? 1 : 0);
  }
  // LASTGOODIP is written on every reply. The cast matches the %lu format.
  Append(text, "LASTGOODIP=%lu,", static_cast<unsigned long>(engine.LastGoodIP()));
  if (StatusNetworkLink* link = engine.NetworkLink()) {
    Append(text, "OVLKREG=%d,", link->GetRegistered());
    Append(text, "OVLKREGSTATE=%d,", link->GetRegPending());
    Append(text, "OVLKREGRESULT=%d,", link->GetRegResult());
  }
  Append(text, "ALARMPROCESSING=%d,", engine.EngineStarted() ? 1 : 0);
  if (station) Append(text, "CSSTATUS=%d,", station->loopCounter);
  if (const std::optional<int> system = engine.SystemStatus()) {
    Append(text, "SYSSTATUS=%d,", *system);
  }
  // Because of the short-circuit, TakeConfigDownload is called only when a station exists, so a
  // reply without one leaves the flag for a later reply.
  if (station && engine.TakeConfigDownload()) Append(text, "%s", "CFGREFRESH=1,");
  return text;
}

std::u16string BuildDashboardText(StatusEngine& engine) {
  // When the engine has no station, a default-built StationStatus is used so that both parts still
  // pick a string.
  const StationStatus station = engine.Station().value_or(StationStatus{});
  // The comma is always inserted, even when one or both parts are empty.
  return NetworkPart(engine, station) + u"," + AutomationPart(engine, station);
}
