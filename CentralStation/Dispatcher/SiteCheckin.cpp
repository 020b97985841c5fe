// The receiver's own site checks in: its last-heard time, address, version
// and readiness go to its site row, and its own pending session request is
// taken (a configuration download or a test alarm). Runs on its own thread,
// started at engine start and then every 22 ticks. The run holds a share of
// the station; a run that a stop gave up in a database call ends when the
// call returns, before anything else. A part of SupervisionPasses.
#include <chrono>
#include <string>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/SupervisionPasses.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "CentralStation/Receiver/EngineEvents.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/RegSite.h"
#include "CommonSVCMonComm/StatusMonitor.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/Network.h"
#include "foundation/Product.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"

namespace {

constexpr int kSiteCheckinTicks = 22;
constexpr std::int64_t kStartingSeconds = 10;  // counted ready while the engine starts
constexpr int kStartingShortening = 10;        // ticks taken off the next check-in then
constexpr std::int16_t kUnknownSite = -1;      // 0xFFFF: no site row has this id
constexpr int kRequestConfiguration = 6;
constexpr int kRequestTestAlarm = 4;

// The dashboard text for the site row: the text of the status monitor's
// dashboard frame ("SVCZarnPC:LEN=%3d," and the text), as many characters
// as its length says; the request text itself without a monitor or for a
// frame of another tag.
std::u16string DashboardText() {
  std::u16string text = u"CMD=DASHSTATUS";
  const std::u16string frame = GetDashboardStatus(gpStatusMonitor);
  const std::size_t colon = frame.find(u':');
  if (colon == std::u16string::npos || frame.substr(0, colon) != u"SVCZarnPC" ||
      frame.size() < colon + 9) {
    return text;
  }
  std::size_t length = 0;
  for (char16_t c : frame.substr(colon + 5, 3)) {
    if (c >= u'0' && c <= u'9') length = length * 10 + static_cast<std::size_t>(c - u'0');
  }
  return frame.substr(colon + 9, length);
}

}  // namespace

void SupervisionPasses::CountSiteCheckinDown() {
  if (siteCheckinCountdown_.load() == 0) return;
  siteCheckinGuard_.fetch_sub(1);
  // A status server on a new port checks in at once, so its site row
  // names the port the console is to use.
  // Only a server that listens has a port to name.
  const StatusMonitor* monitor = gpStatusMonitor;
  if (monitor != nullptr && !monitor->IsListening()) monitor = nullptr;
  const int port = monitor != nullptr ? monitor->GetPort() : monitorPortSeen_;
  if (siteCheckinCountdown_.fetch_sub(1) <= 1 || port != monitorPortSeen_) {
    StartSiteCheckinThread();
    if (monitor != nullptr) {
      owner_.station.Settings().SaveMonitorPort(static_cast<std::uint16_t>(port));
    }
    siteCheckinCountdown_.store(kSiteCheckinTicks);
    monitorPortSeen_ = port;
  }
}

void SupervisionPasses::StartSiteCheckinThread() {
  std::lock_guard lock(siteCheckinLock_);
  if (siteCheckinGuard_.load() > 0 || siteCheckin_.Running() || owner_.shutDown.load()) return;
  siteCheckinGuard_.store(kRunGuardTicks);
  siteCheckin_.Start("CS SiteCheckin", [share = owner_.station.shared_from_this(),
                                        this](platform::StoppableThread::Control& control) {
    HandleSiteCheckin(control);
  });
}

std::int64_t SupervisionPasses::SecondsNow() const {
  return std::chrono::system_clock::to_time_t(owner_.clock.Now());
}

void SupervisionPasses::HandleSiteCheckin(const platform::StoppableThread::Control& control) {
  TracePrintf(0, "CenSta: HandleSiteCheckin");
  CentralStation& station = owner_.station;
  if (!owner_.monitor) {
    const std::u16string dashboard = DashboardText();
    const std::string version = gpProduct != nullptr ? ToUtf8(gpProduct->ProductVersion()) : "0.0.0.0";
    bool ready = false;
    if (SecondsNow() - EngineStartTime < kStartingSeconds) {
      ready = true;
      siteCheckinCountdown_.fetch_sub(kStartingShortening);
    } else {
      const PCSProtocol* pcs = PCSProtocol::Instance();
      ready = pcs != nullptr && pcs->GetOptionMask() != 0 && station.CSReady();
    }
    const std::string address = gpNetwork != nullptr ? gpNetwork->GetFirstIPAddress() : "";
    const std::uint16_t monitorPort = ConfigFile().ReadShort(kKeyMonitorPort, kDefaultMonitorPort);
    std::int16_t status = 0;
    PData::UpdateLastHeardBySubId(SiteId, address.c_str(), version.c_str(), status,
                                  dashboard.c_str(), monitorPort, ready ? 1 : 0);
    if (control.GivenUp()) return;
    if (status == kUnknownSite) {
      const ReceiverIdentity id = station.Settings().Identity();
      RegSite(id.city, id.csid, id.account, id.receiverNumber, id.groupNumber);
    }
  }
  siteCommand_.store(0);
  PendingSession pending;
  if (SiteId.load().IsSet() && GetSessionRequest(SiteId, pending) && !control.GivenUp()) {
    if (pending.type == kRequestConfiguration) {
      if (gpConfigMgmt != nullptr) gpConfigMgmt->LoadConfigFromDB(SiteId.load().value());
      siteCommand_.store(kRequestConfiguration);
      if (!owner_.monitor && ConfigRefreshEvent != nullptr) ConfigRefreshEvent->Set();
      NotifyHostConfigRefresh(kConfigRefreshReload);
    } else if (pending.type == kRequestTestAlarm) {
      if (owner_.monitor) {
        siteCommand_.store(kRequestTestAlarm);
        NotifyHostConfigRefresh(kConfigRefreshAutoTest);
      } else {
        station.SendAutomationTestAlarm();
      }
    }
  }
  owner_.events[kSiteCheckinDoneEvent]->Reset();
  if (owner_.monitor) siteCheckinGuard_.store(0);
}
