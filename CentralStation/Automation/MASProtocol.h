#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "CentralStation/Alarms/AlarmRec.h"
#include "foundation/AddressList.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InstanceSlot.h"
#include "platform/ListeningSocket.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"
#include "platform/TimerQueue.h"
#include "platform/WakeFd.h"

class AlarmQueueLock;
class HeldConnection;

// What the TCP automation server needs of the central-station dispatcher.
// Set while the server is stopped; every unset call does nothing (or gives
// the answer stated).
struct MASStationHooks {
  // The server's own copies of the dispatcher's new-alarm, ACK-time-out and
  // tick events: the dispatcher sets each whenever it sets its own, and
  // only the server resets them (so neither side spins on an event the
  // other has not reset yet). Owned by the dispatcher; outlive the server.
  // Unset: never signalled.
  platform::Event* newAlarmEvent = nullptr;
  platform::Event* ackTimeoutEvent = nullptr;
  platform::Event* tickEvent = nullptr;
  std::function<void()> startAckTimer;          // one-shot QATIMEOUT_ timer -> ackTimeoutEvent
  std::function<void()> stopAckTimer;
  std::function<void()> failPendingAlarms;      // FailPendingAlarms(0)
  std::function<void()> automationPortRestored; // AutomationPortRestored
  // Called under the queue lock. Unset: every record is ready.
  std::function<bool(const AlarmRec&)> isAlarmReadyToSend;
  std::function<int()> automationMode;          // OVLCSFORMAT_ as the dispatcher holds it; unset 1
  std::function<int()> autoAckMode;             // AUTO_ACK_MODE_; unset 0
  std::function<void(const std::uint8_t* body, const std::uint8_t mac[6])> generateVoiceEvent;
  // Acknowledges a record back to the network service; 0 when it went out.
  // Called without the queue lock; it may wait for the session's socket.
  // Unset: fails (no network-service link in this build).
  std::function<int(AlarmRec&)> sendCSAlarmAck;
};

// The waits of the server, in ms: each wait for the client's socket and for
// a held communicator connection (15 s), and the supervision period after
// which an idle client is polled (30 s). Tests use short times.
struct MASTimings {
  int socketWaitMs = 15000;
  int supervisionMs = 30000;
};

// The automation client's answers and the poll.
inline constexpr std::uint8_t kAutomationACK = 0x06;
inline constexpr std::uint8_t kAutomationNAK = 0x15;
inline constexpr std::uint8_t kAutomationPollRequest = 'S';
inline constexpr char kAutomationPoll[] = "\n00 OKAY @\r";
// The longest automation text an alarm line carries.
inline constexpr std::size_t kAutomationLineText = 30;

// Delivery results (the record's automationState once the server sent it).
inline constexpr int kDeliveryDone = 0;
inline constexpr int kDeliveryAckFailed = -1;   // the ACK toward the alarm's source failed
inline constexpr int kDeliveryNotSent = -2;     // not sent, or the client gave no answer
inline constexpr int kDeliveryNotAcked = -3;    // the client answered, not with ACK

// The one-client TCP server that hands the queued alarms to the automation
// software when the automation mode is 1: one alarm line at a time, resent
// after each ACK time-out until the client's ACK or the tenth send, a poll
// when the client is idle, and after the ACK the acknowledgement toward the
// alarm's source (network service, shared-alarm table or the communicator's
// held connection). One instance per process (gpMASProtocol).
//
// The listener thread accepts one client at a time and serves it in the
// same thread; the pending-ACK, retry, poll and client-socket state is
// touched only by it (and by ServerStartup before it starts). First sends
// and resends both work on a copy of the record, so the queue lock is never
// held across a wait for the client; the answers to an alarm's source after
// its ACK are given after the lock too (TellSource).
//
// Locks: lifeLock_ serialises starting and stopping; settingsLock_ guards
// the listen port, address and allowed clients; peerLock_ the peer texts;
// notifyLock_ the traffic callback; timerLock_ the supervision timer.
// lifeLock_ is taken before settingsLock_ and timerLock_; no other two are
// held together, and none is held while the queue lock is taken.
class MASProtocol {
 public:
  // Engine form: loads the settings; creates the events, the wake-up
  // descriptor and the timer queue. Registers itself in gpMASProtocol when
  // that is empty. `clock` (traffic line stamps) and `steadyClock` (the
  // socket waits and the supervision timer) must outlive the object.
  explicit MASProtocol(const platform::Clock& clock = platform::SystemClock(),
                       platform::SteadyClock& steadyClock = platform::RealSteadyClock());
  // Config-only form when `configOnly` is set (monitor mode): the settings
  // are stored and written, no listener ever runs. Clear: the engine form.
  explicit MASProtocol(int configOnly, const platform::Clock& clock = platform::SystemClock(),
                       platform::SteadyClock& steadyClock = platform::RealSteadyClock());
  // ServerStop; empties gpMASProtocol when it holds this object.
  ~MASProtocol();
  MASProtocol(const MASProtocol&) = delete;
  MASProtocol& operator=(const MASProtocol&) = delete;

  // LoadListenPort, then AUTOLISTEN_IP_ (24 characters, trailing blanks
  // trimmed, empty reads as "0.0.0.0") and AUTOLISTEN_ALLOW_.
  void LoadConfig();
  // AUTOLISTEN_PORT_ (default 2000); a value outside 1..65535 becomes 2000,
  // written back. Returns the port.
  std::uint16_t LoadListenPort();
  // Ignored when equal to the current port or outside 1..65535; else stores
  // and writes AUTOLISTEN_PORT_ and, outside config-only mode, restarts a
  // running listener on the new port.
  void SetListeningPort(int port);
  // Ignored for null, for the current value (both trimmed of trailing
  // blanks) and for a text IsValidIPAddress refuses; else stores up to 24
  // characters, writes AUTOLISTEN_IP_ and, outside config-only mode,
  // restarts a running listener.
  void SetListeningIP(const char* text);
  // on: every traffic line is handed to `notify` (on the listener thread;
  // it must not block); off: no more lines.
  void SetNotifyWindow(bool on, std::function<void(std::string)> notify);
  // Requires the listener to be stopped.
  void SetStationHooks(MASStationHooks hooks);
  void SetTimings(const MASTimings& timings);

  // Traces "AutoIP: Server Startup.", clears the pending-ACK and poll
  // state, LoadConfig and, outside config-only mode, starts the listener on
  // the listen address and port (stopping a running one first). Returns 0.
  int ServerStartup();
  // StopService. Returns 0.
  int ServerStop();
  // Starts the listener thread on `ip` (platform::ListenAddress: "" or
  // "0.0.0.0" every address, "localhost"/"loopback" 127.0.0.1, other text
  // that is no dotted address refused) and `port` (0: an ephemeral port,
  // for tests), stopping a running one first. Returns 0, or -1 when the
  // address was refused, the socket could not be bound or listened on or
  // the thread could not start (traced; the server then stays down).
  // Config-only: -1.
  int StartMASListenService(const std::string& ip, std::uint16_t port);
  // Ends the current client connection and the listener thread (a stop
  // wakes every wait; the thread is joined). Returns 0.
  int StopService();

  // The connected flag: set by the client's first answer, to a poll or to
  // a line (alarms queued before a client comes go out before its first
  // poll), cleared when the connection is gone. The automation counts as
  // up while it is set.
  bool GetMASConnectStatus() const { return connected_.load(); }
  // The client's address and port texts; empty when none.
  std::string GetMASConnectionIP() const;
  std::string GetMASConnectionPort() const;
  std::uint16_t GetListeningPort() const;
  std::string GetListeningIP() const;
  // The allowed client addresses as read (";"-separated; empty: clients on
  // this machine only).
  std::string GetAllowedClients() const;
  // The port the running listener is bound to; 0 when none runs.
  int BoundPort() const { return boundPort_.load(); }
  bool IsConfigOnly() const { return configOnly_; }

 private:
  struct Work;  // a record copied out of the queue for one exchange
  // What the client made of one alarm line.
  struct ExchangeOutcome {
    bool answered = false;  // it answered (the connection stays)
    bool acked = false;     // with ACK
  };

  void Construct();
  int StartLocked(const std::string& ip, std::uint16_t port);
  void StopLocked();
  void Restart();
  bool ClientAllowed(int socket) const;

  // Listener thread.
  void ListenServiceEntryPoint();
  // One client connection's event loop: the ACK, ACK time-out, new-alarm,
  // cancel, supervision and tick events, each handled in that order
  // (HandleEvent), until the client is gone or a stop is asked.
  void ClientEventLoop();
  void HandleEvent(int index);
  void ServiceAlarmQueue(int kind);
  void GetNextAlarm2();
  ExchangeOutcome SendAlarmReport(Work& work, bool resend);
  // One alarm line's exchange, in its steps: the client's port into the
  // record (TakeClientPort), the line out (SendAlarmLine), the ACK of the
  // alarm before it settled while the client reads it (SettleAcked: its
  // queued record marked, its source told), the client's answer read and
  // judged (ReadAlarmAnswer, JudgeAnswer; no answer closes the client),
  // then the held communicator connection relayed to on ACK and closed
  // whatever came (FinishHeldConnection).
  ExchangeOutcome XchangeData(AlarmRec& rec, HeldConnection& held);
  // The client's port text as a number into rec.automationPort; false
  // (traced, delivery result -2) when it is none.
  bool TakeClientPort(AlarmRec& rec);
  // Sends LF, `text`, CR to the client in attempts; true when it went out
  // whole, else traced and the delivery result -2.
  bool SendAlarmLine(std::string_view text, AlarmRec& rec);
  // After a line that went out whole (`sent`), waits for and reads the
  // client's answer into the record; posts the traffic line. No answer
  // closes the client; an answer other than ACK gives the delivery
  // result -3.
  ExchangeOutcome ReadAlarmAnswer(bool sent, std::string_view text, AlarmRec& rec);
  // What the `got` bytes of `answer` say (traced, the first 9 kept in the
  // record); any answer sets the connected flag.
  ExchangeOutcome JudgeAnswer(const std::uint8_t* answer, std::size_t got, AlarmRec& rec);
  // On ACK the delivery result 0 and, with AUTO_ACK_MODE_ 1, the reply the
  // record holds relayed to its communicator (RelayToCommunicator); the
  // held connection closed after the first exchange whatever came.
  void FinishHeldConnection(const ExchangeOutcome& outcome, AlarmRec& rec, HeldConnection& held);
  // Sends the reply `rec` holds on the held communicator connection, once
  // KeepAckedOnDisk has it on disk; without that, or when the send fails,
  // the delivery result -1.
  void RelayToCommunicator(AlarmRec& rec, HeldConnection& held);
  // Puts the queued record of `rec` (the exchange's copy of the alarm the
  // client just acknowledged) into the journal as the ACK's mark will leave
  // it, and waits until that is on disk: true then; false when the record
  // left the queue or the journal could not keep it. Takes the queue lock
  // for the put only. The record itself is marked later, as every ACK is.
  bool KeepAckedOnDisk(const AlarmRec& rec);
  // Both require the queue lock. WriteBack copies the exchange's results
  // (port, delivery state, answer) to the queued record of `rec.id`;
  // MarkPendingACKReceived gives the pending record `id` its ACK (or, when
  // that record is no longer pending, the oldest pending record other than
  // `inFlight`, the one whose line is out and not yet answered): delivered
  // and acknowledged, kept in the journal, and what its source is still to
  // be told left in serviceAnswer_ and sharedRowOwed_.
  void WriteBack(AlarmQueueLock& lock, const AlarmRec& rec);
  void ResendPendingReport();
  bool MarkPendingACKReceived(AlarmQueueLock& lock, std::uint64_t id, std::uint64_t inFlight);
  // Without the queue lock: tells the source of the record the last mark
  // left that the automation took it. The network service's answer is
  // sent, and the queued record, found by its id, settled in a short hold
  // of the lock: owing the service nothing, or its delivery result -1 when
  // that answer failed (a record that left the queue meanwhile is not
  // looked for). A shared-alarm row owed the ACK is left to the alarm
  // save, which is started; this thread never waits for the database.
  void TellSource();
  // The record of the alarm the client acknowledged last is marked so
  // (WriteBack and MarkPendingACKReceived) once the next alarm's line is
  // out, while the client reads it, so that the queue lock is not taken
  // between an answer and the next line: in a stream, every line waits for
  // the client and nothing else. Settle marks it now, if it is still
  // unmarked; SettleAcked takes the queue lock for that and tells the
  // source after it (TellSource), as GetNextAlarm2 does after the hold in
  // which it settled. Everything on the listener thread that does not send
  // the next line settles first, so that the record stays unmarked only
  // while a line goes out.
  void Settle(AlarmQueueLock& lock);
  void SettleAcked();
  bool SendAutomationSupervision();
  bool SendPoll();
  // With a socket: its peer texts, and the connected flag set; a client
  // that was not connected is restored (AlarmPortRestored) and the next
  // alarm goes. Without: the flag and the pending-ACK and poll state
  // cleared, the pending alarms failed.
  void SetMASConnectStatus(int socket);
  void SetMASConnectionInfo(int socket);
  // The automation is up again: the dispatcher is told.
  void AlarmPortRestored();
  void NotifyTraffic(std::string_view sent, std::uint8_t answer, bool success);
  void CloseClient();
  void StartSupervisionTimer();
  void StopSupervisionTimer();
  int AutomationMode() const;
  int AutoAckMode() const;

  const platform::Clock& clock_;
  platform::SteadyClock& steadyClock_;
  const bool configOnly_;
  bool owner_ = false;  // this object is gpMASProtocol

  mutable std::mutex settingsLock_;
  std::uint16_t listenPort_ = 2000;
  std::string listenIP_ = "0.0.0.0";
  std::string allowedClients_;

  mutable std::mutex peerLock_;
  std::string peerIP_;
  std::string peerPort_;

  std::mutex notifyLock_;
  std::function<void(std::string)> notify_;

  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{true};
  std::atomic<bool> connectionStop_{false};
  std::atomic<int> boundPort_{0};
  std::atomic<int> socketWaitMs_{15000};
  std::atomic<int> supervisionMs_{30000};

  MASStationHooks hooks_;

  // Listener-thread state.
  bool pendingAck_ = false;
  std::uint64_t pendingId_ = 0;  // the queue id of the record last sent
  std::optional<AlarmRec> acked_;  // the exchange of the ACKed alarm not yet marked
  // What the ACK's mark of one record left to tell its source: its answer
  // to the network service, out (the record as marked, in its answer
  // form), and whether its shared-alarm row is owed the ACK (the alarm
  // save updates it).
  std::optional<AlarmRec> serviceAnswer_;
  bool sharedRowOwed_ = false;
  int retryCounter_ = 0;
  bool pollPending_ = false;
  int pollCountdown_ = 0;
  int client_ = -1;

  platform::Event ackEvent_{true};
  platform::Event supervisionEvent_{true};
  platform::Event cancelEvent_{true};
  platform::Event neverSet_[3] = {platform::Event{true}, platform::Event{true},
                                  platform::Event{true}};

  std::mutex timerLock_;  // guards supervisionTimer_
  platform::TimerQueue::TimerId supervisionTimer_ = 0;
  std::unique_ptr<platform::TimerQueue> timers_;  // engine form only

  std::mutex lifeLock_;  // serialises starts and stops; guards thread_ and started_
  bool started_ = false; // started and not stopped: a settings change restarts it
  platform::WakeFd wake_;  // set while a stop is asked
  // Opened and closed under lifeLock_ while no listener thread runs.
  platform::ListeningSocket listener_;
  // Joined without a limit: every wait of the listener thread watches wake_.
  platform::StoppableThread thread_;
};

// The process's automation server; null outside its life.
// Whether an automation client at `peer` (IPv4, network order) is served:
// it is one of the ";"-separated addresses of `allowed`, or, when `allowed`
// is empty, a client on this machine, as `onThisMachine` tells: a loopback
// address or one of this machine's own addresses (a client that reaches the
// server on this machine's network address comes from that address).
bool AutomationClientAllowed(
    std::uint32_t peer, std::string_view allowed,
    const std::function<bool(std::uint32_t)>& onThisMachine = IsOwnHostAddress);

extern platform::InstanceSlot<MASProtocol> gpMASProtocol;
