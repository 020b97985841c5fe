#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CentralStation/NetService/LinkPacket.h"
#include "CentralStation/NetService/LinkSettings.h"
#include "CentralStation/Receiver/ReceiverIdentity.h"
#include "CommonOVL/ProxyFrames.h"
#include "CommonOVL/ProxyProtocol.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InstanceSlot.h"
#include "platform/SharedOwner.h"
#include "platform/StoppableThread.h"
#include "platform/WakeFd.h"

// What the request link asks of the engine above it. Unset hooks give the
// stated answer.
struct OrvalinkHooks {
  // The network-service IP link state (16 up, 256 to be opened, 512
  // blocked). Unset: 256.
  std::function<int()> netIPState;
  // Whether CSID ranges are accepted (the dispatcher's VPN setting). Unset:
  // no.
  std::function<bool()> vpn;
  // A registration answer's result, for the window that shows it. Unset:
  // the result is only stored.
  std::function<void(int result)> registerResult;
};

// The link thread's pace: a turn waits up to turnMs for the link event (ten
// time-outs make a cycle), and StopLink waits up to joinLimitMs for the
// thread. Without runThread no thread runs, and the test turns the link
// with RunTimeout.
struct OrvalinkTiming {
  int turnMs = 1000;
  int joinLimitMs = 21000;
  bool runThread = true;
};

// Lifetimes of queued requests, in cycles.
inline constexpr std::uint16_t kLinkRequestLifetime = 6;
inline constexpr std::uint16_t kRegistrationLifetime = 3;
inline constexpr std::uint16_t kAlarmAckRetryDelay = 9;
inline constexpr int kTimeoutsPerCycle = 10;
// The port every request of the link goes to.
inline constexpr std::uint16_t kLinkPort = kProxyLinkPortFirst;

// The request link to the network service (one per process, gpOrvalinkCS):
// its settings (LinkSettings.h: the receiver's identity at the service,
// the registered flag, the supervision times), the registration and
// supervision state, and a thread that sends the queued requests (0001
// alarm, 0002 failure report, 0003 check-in, 0004 registration), each as
// the payload of a proxy connect exchange on a connection of its own, and
// acts on the answer of each right after its exchange. Trace lines start
// with "OvLnk: ".
//
// Locks: queueLock_ guards the request queue and the link state (sequences,
// alarm word, check-in countdown, attempts, last error and time, the
// outstanding and version flags, registration pending and result, PIN);
// the settings' own lock guards the settings, hooksLock_ the hooks.
// queueLock_ may be held while the settings' lock is taken, never the
// reverse; hooksLock_ is taken alone. None is held during a network
// exchange: the due requests are copied under queueLock_, sent without it,
// and their results applied under it again.
//
// Life: the engine form is made shared (Make) and its link thread holds a
// share of it, so a thread that StopLink gave up (one blocked in a name
// look-up) never uses a freed link; the owner's SharedOwner shuts it down.
class OrvalinkCS : public std::enable_shared_from_this<OrvalinkCS> {
 public:
  // Engine form: claims gpOrvalinkCS, loads the settings and starts the link.
  // `clock` (which must outlive the object) gives the requests' times.
  static platform::SharedOwner<OrvalinkCS> Make(
      OrvalinkTiming timing = {}, const platform::Clock& clock = platform::SystemClock());
  // Configuration-only form (monitor mode, supervisor build): claims the
  // slot and loads the settings; no queue work, no thread.
  explicit OrvalinkCS(int configOnly);
  // Shutdown, should it not have run yet.
  ~OrvalinkCS();
  // The end of the owner's hold (SharedOwner): StopLink and the slot
  // released. Later calls do nothing.
  void Shutdown();
  OrvalinkCS(const OrvalinkCS&) = delete;
  OrvalinkCS& operator=(const OrvalinkCS&) = delete;

  // Set before the engine's threads use the object.
  void SetHooks(OrvalinkHooks hooks);

  // The link's settings, read from the ini file at construction and at
  // StartLink; live as long as the link.
  LinkSettings& Settings() { return settings_; }
  const LinkSettings& Settings() const { return settings_; }

  // Empties the queue, starts the link thread, loads the settings, resets
  // the state; when registered with an account, queues the version
  // check-in. Engine form only. Returns false when the link thread could
  // not start (the one StopLink gave up still runs in its call, or no
  // thread could be made): nothing is then sent to the network service.
  bool StartLink();
  // Ends the link thread (its exchange at once) and frees every request.
  void StopLink();
  // PIN 0xFFFF, sequences 1, alarm word 2, nothing pending, result -1, the
  // check-in countdown anew; when registered with an account, queues the
  // registration alarm.
  void ResetState();

  void SendRegistrationAlarm();
  void SendTestAlarm();
  // A plain check-in; nothing while one is outstanding.
  void SendCheckin();
  void SendVersionCheckin();
  // Clears the registered flag (not in the file) and queues a registration,
  // which frees every other queued request.
  void SendRegistration();
  // Queues a request of `type` built from data[length] (see the .cpp for
  // each type); other types and the configuration-only form queue nothing.
  void QueueLinkRequest(std::uint16_t type, const std::uint8_t* data, std::size_t length);

  // One time-out turn of the link thread: every tenth the cycle (check-in
  // countdown, delays and lifetimes), then the exchange of every due
  // request and the handling of its answer.
  void RunTimeout();

  // Whether a communicator's city and CSID belong to this receiver
  // (AcceptCityCSID of ReceiverIdentity.h with the VPN hook).
  bool AcceptCityCSID(std::uint16_t city, std::uint16_t csid) const;

  int GetRegPending() const;
  void SetRegPending(int pending);
  int GetRegResult() const;
  void SetRegResult(int result);
  std::uint16_t GetPIN() const;
  void SetPIN(std::uint16_t pin);
  // On a change: stores, restarts the check-in countdown, writes
  // "OVLSUPVOPEN_" and clears the registered flag.
  void SetSupvOpen(const LinkTime& time);

  // For the status link and tests.
  std::size_t QueuedCount(std::uint16_t type) const;
  std::uint16_t GetCheckinCountdown() const;
  std::uint16_t GetCheckinAttempts() const;

 private:
  struct LinkRequest {
    std::uint64_t id = 0;
    std::uint16_t lifetime = 0;  // cycles; 0 expired
    std::uint16_t delay = 0;     // cycles; 0 due
    std::size_t length = 0;      // of the packet
    std::uint8_t packet[kLinkPacketMax] = {};
    std::uint16_t Type() const { return GetBE16(packet); }
  };

  OrvalinkCS(OrvalinkTiming timing, const platform::Clock& clock);
  void LinkThread(platform::StoppableThread::Control& control);
  // Requires queueLock_.
  void ResetLinkSupervisionLocked();
  void RunCycleLocked(bool& sendCheckin);
  LinkRequest* FindLocked(std::uint64_t id);
  void RemoveLocked(std::uint64_t id);
  // Without locks.
  int IPSend(const LinkRequest& request, ProxyExchange& exchange);
  int ConnectAndSend(std::uint16_t port, const std::uint8_t* packet, std::size_t length,
                     ProxyExchange& exchange);
  void ApplyResult(const LinkRequest& sent, int result);
  void HandleReply(const ProxyReplyBlock& block);
  bool CheckLinkHeader(const ProxyReplyBlock& block) const;
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  const bool configOnly_;
  const OrvalinkTiming timing_;
  const platform::Clock& clock_;
  LinkSettings settings_;

  mutable std::mutex hooksLock_;  // guards hooks_
  OrvalinkHooks hooks_;

  mutable std::mutex queueLock_;
  std::vector<LinkRequest> queue_;
  std::uint64_t nextId_ = 1;
  std::uint16_t packetSequence_ = 1, alarmSequence_ = 1, alarmWord_ = 2;
  std::uint16_t checkinCountdown_ = 0, checkinAttempts_ = 0;
  std::int32_t lastCheckinError_ = 0;
  std::uint8_t checkinTime_[kLinkBodyTimeSize] = {};  // as a body carries it
  bool checkinOutstanding_ = false, versionPending_ = false;
  int regPending_ = 0, regResult_ = -1;
  std::uint16_t pin_ = 0xFFFF;
  int timeouts_ = 0;

  platform::Event linkEvent_{true, false};
  platform::WakeFd cancel_;  // ends a running exchange when the link stops
  platform::StoppableThread thread_;
};

extern platform::InstanceSlot<OrvalinkCS> gpOrvalinkCS;

// 0xFFFF becomes 1, else the value plus 1.
std::uint16_t NextLinkSequence(std::uint16_t sequence);
