#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/NetService/CSSession.h"
#include "platform/Clock.h"

class AlarmQueue;
class CentralStation;
class DispatcherSettings;

// Link states toward the network service (CSNetIPState).
inline constexpr int kNetIPLinkUp = 16;
inline constexpr int kNetIPReopen = 256;
inline constexpr int kNetIPBlocked = 512;

// Ticks a network-service session may stay down before the Master/Host
// alarm.
inline constexpr int kSessionLostTicks = 34;

// What the session takes from its station, all of it the station's own:
// the reader holds a share of `station`, which keeps the rest alive too.
struct ServiceSessionOwner {
  CentralStation& station;             // shared by the reader; its readiness and sending
  const DispatcherSettings& settings;  // the receive mode and the VPN setting
  const AlarmQueue* queue;             // its send-only mode; null in monitor form: no session
  const std::atomic<bool>& shutDown;   // set once the station shut down: no session opens
  std::function<void(const EventCode&)> raiseEvent;  // the station's own alarm, the PC's MAC
};

// The station's session with the network service (receive modes 1 and 2,
// while this receiver is registered) and its link state: the tick opens the
// session in link state 256, keeps it alive in state 16 and closes it when
// the receiver is no longer registered; 34 ticks without it raise the
// Master/Host alarm once, its return the restore. The session's own
// thread opens it (the tick only begins the open) and, once it is open,
// sends the answers still owed for alarms the automation took
// (AutomationSending::SendDeliveredServiceAcks). A part of the station,
// which owns it; in monitor form it keeps only the link state.
//
// Threads: the dispatcher thread computes the link state on every wake and
// runs the tick's steps and the countdown (their state is its own); the
// session's thread (its open and its reads), the sending (on the
// dispatcher and on the TCP automation server's thread) and the station's
// owner write the link state, an atomic any thread reads. The session's
// thread holds a share of the station, so one that a stop gave up never
// reaches a freed station.
//
// Locks: none of its own; the session link guards its socket. Stop never
// waits and may run under the queue lock; SendAlarmAck may wait for the
// socket and JoinReader for the reader (which may wait for the queue lock),
// so neither runs under it.
class ServiceSession {
 public:
  // The session link (engine form only) is timed by `timing`; `clock`, the
  // local time of a received alarm, must outlive this.
  ServiceSession(const ServiceSessionOwner& owner, const CSSessionTiming& timing,
                 const platform::Clock& clock);
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  int GetCSNetIPState() const { return netIPState_.load(); }
  // Link state 256: the session is to be opened (a load of the settings).
  void ReopenLink() { netIPState_.store(kNetIPReopen); }
  // Link state 512 becomes 256.
  void ReopenBlockedLink();

  // On each wake of the dispatcher: receive mode 0 needs no session (16); a
  // station that is not ready (CSReady) blocks it (512); without a
  // redirector that answered it is to be opened (256). A link that is up
  // restores the Master/Host alarm the countdown raised and restarts the
  // countdown; a change while registered is reported by a check-in.
  void ComputeLinkState();
  // The tick's steps: a failed keep-alive or the end of the registration
  // stops the session; a blocked link of a ready station is reopened; in
  // link state 256 the session's open begins (on its own thread; one under
  // way goes on) when the receive mode and "OVLREGISTERED_" allow.
  void HandleTick();
  // On the tick, in receive modes 1 and 2: counts the ticks without a
  // session; the 34th raises the Master/Host alarm.
  void CountSessionDown();

  // Ends the session without waiting; link state 256.
  void Stop();
  // Waits for a reader that has ended or is ending. Requires being outside
  // the queue lock.
  void JoinReader();
  // Acknowledges `rec` (its body in its acknowledgement form) to the
  // service: 0 when sent; -1 without an open session, or when the send
  // failed (the session is then stopped).
  int SendAlarmAck(AlarmRec& rec);
  // Sends the close, stops the session; link state 512.
  void CloseBlocked();

 private:
  void Start();
  void SendClose();

  const ServiceSessionOwner owner_;
  std::atomic<int> netIPState_{kNetIPReopen};
  // Written by the dispatcher thread only.
  int sessionCountdown_ = kSessionLostTicks;
  int lastWakeLinkState_ = kNetIPReopen;
  std::unique_ptr<CSSessionLink> link_;  // engine form only
};
