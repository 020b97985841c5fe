/*
 * Runs the automation server's life cycle. Settings come from the config file and are kept behind
 * settingsLock_; under lifeLock_, StartLocked and StopLocked open or close the listener and the
 * server thread. The thread accepts one client at a time, checks it against the allow list and
 * runs its event loop until the connection stops. SetMASConnectStatus resets and reports the
 * connection state (connected_, the ACK and poll counters, and the peer texts behind peerLock_),
 * and a negative socket turns that into a disconnect. The supervision timer only sets
 * supervisionEvent_, and NotifyTraffic formats one line per poll for the notify callback.
 */
#include "CentralStation/Automation/MASProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CentralStation/Automation/MASSocket.h"
#include "foundation/AddressList.h"
#include "foundation/Checks.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/MessageHelpers.h"
#include "foundation/SocketHelpers.h"
#include "foundation/TextBounds.h"
#include "foundation/Trace.h"

// Each instance claims this slot in Construct and releases it in the destructor.
platform::InstanceSlot<MASProtocol> gpMASProtocol;

namespace {

// This text is traced, and a short form is shown, when the server listens on a non-loopback
// address with an empty allow list.
constexpr char kOnlyThisMachine[] =
    "AUTOLISTEN_ALLOW_ is empty: only automation clients on this machine are served. "
    "List the automation software's addresses there, separated by ';', to admit others.";

// Upper bound on the peer IP text that SetMASConnectionInfo keeps.
constexpr std::size_t kPeerIPText = 24;
// Pause after a failed accept wait before the listen loop tries again; setting wake_ cuts the
// pause short.
constexpr int kSelectRetryMs = 500;

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

// `peer` is in network byte order, as read from sin_addr. A list that is blank after trimming
// hands the decision to onThisMachine; any other text is matched as an address list.
bool AutomationClientAllowed(std::uint32_t peer, std::string_view allowed,
                             const std::function<bool(std::uint32_t)>& onThisMachine) {
  if (TrimBlanksAndLineEnds(allowed).empty()) return onThisMachine(peer);
  return AddressInList(peer, allowed);
}

MASProtocol::MASProtocol(const platform::Clock& clock, platform::SteadyClock& steadyClock)
    : clock_(clock), steadyClock_(steadyClock), configOnly_(false) {
  Construct();
}

// A config-only instance reads and writes settings but creates no timer queue, and StartLocked
// refuses it with -1.
MASProtocol::MASProtocol(int configOnly, const platform::Clock& clock,
                         platform::SteadyClock& steadyClock)
    : clock_(clock), steadyClock_(steadyClock), configOnly_(configOnly != 0) {
  Construct();
}

void MASProtocol::Construct() {
  owner_ = gpMASProtocol.Claim(this);
  LoadConfig();
  if (configOnly_) return;
  // Without timers_, the supervision timer calls return at once.
  timers_ = std::make_unique<platform::TimerQueue>("AutoIP Timers", steadyClock_);
}

MASProtocol::~MASProtocol() {
  // The thread is stopped before timers_ goes, because the client loop starts and stops
  // supervision timers.
  ServerStop();
  timers_.reset();
  gpMASProtocol.Release(this);
}

// The file reads take no lock. The port, IP and allow list are then stored together under
// settingsLock_, and a listen IP that is blank after trimming falls back to the default.
void MASProtocol::LoadConfig() {
  const std::uint16_t port = LoadListenPort();
  ConfigFile config;
  char ip[kSizeAutoListenIp] = {};
  config.ReadString(kKeyAutoListenIp, ip, sizeof ip, kDefaultAutoListenIp, nullptr);
  std::string listenIP = TrimTrailingBlanks(ip);
  if (listenIP.empty()) listenIP = kDefaultAutoListenIp;
  char allowed[kSizeAutoListenAllow] = {};
  config.ReadString(kKeyAutoListenAllow, allowed, sizeof allowed, kDefaultAutoListenAllow,
                    nullptr);
  std::lock_guard<std::mutex> lock(settingsLock_);
  listenPort_ = port;
  listenIP_ = listenIP;
  allowedClients_ = TrimBlanksAndLineEnds(allowed);
}

std::uint16_t MASProtocol::LoadListenPort() {
  ConfigFile config;
  int port = config.ReadInteger(kKeyAutoListenPort, kDefaultAutoListenPort);
  // An invalid stored port is replaced by the default and written back, so the file then holds a
  // valid port.
  if (!IsValidPort(port)) {
    port = kDefaultAutoListenPort;
    config.WriteInteger(kKeyAutoListenPort, port);
  }
  std::lock_guard<std::mutex> lock(settingsLock_);
  listenPort_ = static_cast<std::uint16_t>(port);
  return listenPort_;
}

// An invalid or unchanged port does nothing. A change is stored, written to the file and, for a
// serving instance, applied by Restart, which acts only while started_ is set.
void MASProtocol::SetListeningPort(int port) {
  if (!IsValidPort(port)) return;
  {
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (port == listenPort_) return;
    listenPort_ = static_cast<std::uint16_t>(port);
  }
  ConfigFile().WriteInteger(kKeyAutoListenPort, port);
  if (!configOnly_) Restart();
}

void MASProtocol::SetListeningIP(const char* text) {
  if (text == nullptr) return;
  // The IP is trimmed and cut to the field size minus one for the terminator before it is
  // validated. The comparison with the stored IP also ignores trailing blanks.
  const std::string ip(CutUtf8(TrimTrailingBlanks(text), kSizeAutoListenIp - 1));
  if (!IsValidIPAddress(ip.c_str())) return;
  {
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (ip == TrimTrailingBlanks(listenIP_)) return;
    listenIP_ = ip;
  }
  ConfigFile().WriteString(kKeyAutoListenIp, ip.c_str(), ip.size());
  if (!configOnly_) Restart();
}

void MASProtocol::SetNotifyWindow(bool on, std::function<void(std::string)> notify) {
  std::lock_guard<std::mutex> lock(notifyLock_);
  // Turning notification off drops the callback. NotifyTraffic calls a copy, so the callback runs
  // outside notifyLock_.
  notify_ = on ? std::move(notify) : nullptr;
}

void MASProtocol::SetStationHooks(MASStationHooks hooks) { hooks_ = std::move(hooks); }

// Both values are read again at each poll wait and at each start or move of the supervision timer.
void MASProtocol::SetTimings(const MASTimings& timings) {
  socketWaitMs_.store(timings.socketWaitMs);
  supervisionMs_.store(timings.supervisionMs);
}

std::string MASProtocol::GetMASConnectionIP() const {
  std::lock_guard<std::mutex> lock(peerLock_);
  return peerIP_;
}

std::string MASProtocol::GetMASConnectionPort() const {
  std::lock_guard<std::mutex> lock(peerLock_);
  return peerPort_;
}

std::uint16_t MASProtocol::GetListeningPort() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return listenPort_;
}

std::string MASProtocol::GetListeningIP() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return listenIP_;
}

std::string MASProtocol::GetAllowedClients() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return allowedClients_;
}

// Any running service is stopped and the ACK and poll state cleared before the settings are
// reloaded. The lock order is lifeLock_ then settingsLock_, and the result is 0 even when
// listening fails.
int MASProtocol::ServerStartup() {
  std::lock_guard<std::mutex> lock(lifeLock_);
  TracePrintf(0, "AutoIP: Server Startup.");
  StopLocked();
  pendingAck_ = false;
  retryCounter_ = 0;
  pollPending_ = false;
  pollCountdown_ = 0;
  LoadConfig();
  if (!configOnly_) StartLocked(GetListeningIP(), GetListeningPort());
  return 0;
}

int MASProtocol::ServerStop() { return StopService(); }

int MASProtocol::StartMASListenService(const std::string& ip, std::uint16_t port) {
  std::lock_guard<std::mutex> lock(lifeLock_);
  return StartLocked(ip, port);
}

int MASProtocol::StopService() {
  std::lock_guard<std::mutex> lock(lifeLock_);
  StopLocked();
  // started_ is cleared only here, so Restart does nothing after StopService, while the StopLocked
  // inside a start keeps it set.
  started_ = false;
  return 0;
}

void MASProtocol::Restart() {
  std::lock_guard<std::mutex> lock(lifeLock_);
  if (!started_) return;
  StartLocked(GetListeningIP(), GetListeningPort());
}

int MASProtocol::StartLocked(const std::string& ip, std::uint16_t port) {
  TracePrintf(0, "AutoIP: TCP/IP Listen Service Startup.");
  if (configOnly_) return -1;
  StopLocked();
  // started_ is set before the listener opens, so after a failed open a settings change still
  // calls Restart.
  started_ = true;
  stop_.store(false);
  connectionStop_.store(false);
  cancelEvent_.Reset();
  wake_.Clear();

  switch (listener_.Open(SOCK_STREAM, ip, port)) {
    case platform::ListenResult::kOk:
      break;
    case platform::ListenResult::kBadAddress:
      TracePrintf(0, "AutoIP: Error binding listen port. Address %.16s is not valid.", ip.c_str());
      return -1;
    case platform::ListenResult::kNoSocket:
      TracePrintf(0, "AutoIP: Error binding listen port.");
      return -1;
    case platform::ListenResult::kBindFailed:
      if (errno == ENETDOWN) {
        TracePrintf(0, "AutoIP: Error binding listen port. Network down.");
      } else if (errno == EADDRINUSE) {
        TracePrintf(0, "AutoIP: Error binding listen port. Port number in use.");
      } else {
        TracePrintf(0, "AutoIP: Error binding listen port.");
      }
      return -1;
  }
  const int one = 1;
  ::setsockopt(listener_.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  TracePrintf(0, "AutoIP: Bind listen port OK %.16s: %d.", ip.c_str(), port);
  if (!listener_.Listen(SOMAXCONN)) {
    TracePrintf(0, "AutoIP: Error - IP socket in use.");
    return -1;
  }
  in_addr_t address = 0;
  platform::ListenAddress(ip, &address);  // accepted by Open
  if ((ntohl(address) >> 24) != 127 && GetAllowedClients().empty()) {
    TracePrintf(0, "AutoIP: %s", kOnlyThisMachine);
    DisplayTimedMessageW(u"AutoIP", u"Only local clients served; admit others in AUTOLISTEN_ALLOW_");
  }
  if (!thread_.Start("AutoIP Server",
                     [this](platform::StoppableThread::Control&) { ListenServiceEntryPoint(); })) {
    // The listener is closed on failure, but started_ stays set.
    TracePrintf(0, "AutoIP: Error:  Cannot create listen thread.");
    listener_.Close();
    return -1;
  }
  // boundPort_ is nonzero only between a successful start and the next StopLocked.
  boundPort_.store(listener_.Port());
  return 0;
}

// The client loop is told to stop first (connectionStop_, cancelEvent_). stop_ is stored before
// wake_ is set, which the accept loop relies on, and thread_.Stop runs before the listener is
// closed.
void MASProtocol::StopLocked() {
  TracePrintf(0, "AutoIP: StopService. %d", boundPort_.load());
  connectionStop_.store(true);
  cancelEvent_.Set();
  connected_.store(false);
  StopSupervisionTimer();
  stop_.store(true);
  wake_.Set();
  thread_.Stop();
  listener_.Close();
  boundPort_.store(0);
  TracePrintf(0, "AutoIP: StopService Complete.");
}

// A peer whose address cannot be read is refused.
bool MASProtocol::ClientAllowed(int socket) const {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  return AutomationClientAllowed(peer.sin_addr.s_addr, GetAllowedClients());
}

// One client at a time: the next accept happens only after ClientEventLoop returns.
void MASProtocol::ListenServiceEntryPoint() {
  // The thread starts out disconnected, which also calls failPendingAlarms.
  SetMASConnectStatus(-1);
  for (;;) {
    if (stop_.load()) {
      TracePrintf(0, "AutoIP: User Cancelled AutoIPServ Thread.");
      cancelEvent_.Set();
      return;
    }
    int client = listener_.Accept(wake_, SOCK_NONBLOCK);
    if (client == platform::kAcceptWoken) continue;  // the stop flag is set before every wake-up
    if (client == platform::kAcceptWaitFailed) {
      TracePrintf(0, "AUTOIP:Select() error %d Sleep and Retry.", errno);
      wake_.WaitFor(kSelectRetryMs);
      continue;
    }
    if (client < 0) {
      TracePrintf(0, "AutoIP: Error! Socket Instance (accept)  %lu",
                  static_cast<unsigned long>(errno));
      continue;
    }
    int one = 1;
    // Linger on with a zero timeout makes close reset the connection instead of waiting for unsent
    // data.
    linger abortive{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    if (!ClientAllowed(client)) {
      IPConnectionInfo info{};
      GetIPConnectionInfo(client, &info);
      TracePrintf(0,
                  GetAllowedClients().empty()
                      ? "AutoIP: Client %.15s refused: not on this machine and AUTOLISTEN_ALLOW_ is empty."
                      : "AutoIP: Client %.15s refused: not in AUTOLISTEN_ALLOW_.",
                  info.peerIP);
      ::close(client);
      continue;
    }
    client_ = client;
    // The peer texts are known from the accept on, so that an alarm sent
    // before the first poll carries the client's port; the connected flag
    // still waits for the first answer to a poll.
    SetMASConnectionInfo(client_);
    // A stop requested between the accept and this line makes the client loop end at once.
    connectionStop_.store(stop_.load());
    ClientEventLoop();
    if (client_ >= 0) {
      TracePrintf(0, "AutoIP: HandleRecvData closing %d.", client_);
      CloseClient();
    }
  }
}

void MASProtocol::CloseClient() { ShutdownAndClose(client_); }

// A negative socket clears the peer texts, resets all ACK and poll state and calls
// failPendingAlarms on every such call. A valid socket refreshes the peer texts; only the first
// call after a disconnect, where exchange returns false, reports the port restored and sends the
// next alarm.
void MASProtocol::SetMASConnectStatus(int socket) {
  SetMASConnectionInfo(socket);
  if (socket < 0) {
    TracePrintf(0, "AutoIP: SetMASConnectStatus Invalid Socket.");
    connected_.store(false);
    pendingAck_ = false;
    retryCounter_ = 0;
    pollPending_ = false;
    pollCountdown_ = 0;
    if (hooks_.failPendingAlarms) hooks_.failPendingAlarms();
    return;
  }
  TracePrintf(0, "AutoIP: SetMASConnectStatus Valid Socket %d.", socket);
  if (connected_.exchange(true)) return;
  AlarmPortRestored();
  GetNextAlarm2();
}

// A negative socket or a failed getpeername leaves both texts empty.
void MASProtocol::SetMASConnectionInfo(int socket) {
  std::string ip;
  std::string port;
  if (socket >= 0) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      ip.assign(text, std::min(std::strlen(text), kPeerIPText));
      port = std::to_string(ntohs(peer.sin_port));
    } else {
      TracePrintf(0, "AUTOIP: SetMASConnectionInfo getpeername failed (%lu)\n",
                  static_cast<unsigned long>(errno));
    }
  }
  std::lock_guard<std::mutex> lock(peerLock_);
  peerIP_ = ip;
  peerPort_ = port;
}

void MASProtocol::AlarmPortRestored() {
  TracePrintf(0, "AutoIP: AlarmPortRestored()");
  if (hooks_.automationPortRestored) hooks_.automationPortRestored();
}

void MASProtocol::NotifyTraffic(std::string_view sent, std::uint8_t answer, bool success) {
  // Nothing is sent unless automation mode and auto-ACK mode are both 1; with no hooks the
  // auto-ACK mode is 0, so nothing goes out.
  if (AutomationMode() != 1 || AutoAckMode() != 1) return;
  std::function<void(std::string)> notify;
  {
    std::lock_guard<std::mutex> lock(notifyLock_);
    notify = notify_;
  }
  if (!notify) return;
  const std::string text(TrimBlanksAndLineEnds(sent));
  char line[256];
  // The answer byte is printed signed, so 0xFF prints as -1. The sent text is trimmed and cut to
  // 35 characters.
  std::snprintf(line, sizeof line, "%-25s %-10s %-35.35s %d    %-5s", GetMASConnectionIP().c_str(),
                GetMASConnectionPort().c_str(), text.c_str(),
                static_cast<int>(static_cast<std::int8_t>(answer)), success ? "OK" : "FAIL");
  const platform::LocalTime t = platform::ToLocalTime(clock_.Now());
  char stamped[256];
  std::snprintf(stamped, sizeof stamped, "%02d/%02d/%02d  %02d:%02d:%02d    %.200s", t.month,
                t.day, t.year, t.hour, t.minute, t.second, line);
  notify(stamped);
}

void MASProtocol::StartSupervisionTimer() {
  if (timers_ == nullptr) return;
  // If there is no timer id, or Change fails, a new one-shot timer is created and its id kept.
  std::lock_guard<std::mutex> lock(timerLock_);
  // Every exchange restarts the period: the pending timer is moved rather
  // than cancelled and made again.
  if (supervisionTimer_ != 0 && timers_->Change(supervisionTimer_, supervisionMs_.load())) return;
  supervisionTimer_ =
      timers_->Create(supervisionMs_.load(), 0, [this] { supervisionEvent_.Set(); });
}

void MASProtocol::StopSupervisionTimer() {
  if (timers_ == nullptr) return;
  std::lock_guard<std::mutex> lock(timerLock_);
  // Id 0 means no timer. Cancelling under timerLock_ keeps it from interleaving with a start.
  if (supervisionTimer_ != 0) timers_->Cancel(supervisionTimer_);
  supervisionTimer_ = 0;
}

// Defaults when no hook is set: automation mode 1 and auto-ACK mode 0.
int MASProtocol::AutomationMode() const {
  return hooks_.automationMode ? hooks_.automationMode() : 1;
}

int MASProtocol::AutoAckMode() const { return hooks_.autoAckMode ? hooks_.autoAckMode() : 0; }
