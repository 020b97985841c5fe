/*
 * Builds the station in one of two forms and runs its dispatcher. The engine form wires the alarm
 * queue, settings, automation sending, passes, session, alarm saving and the TCP automation server
 * to one another through callbacks and a shared array of events. The monitor form makes only the
 * passes, session and the server's configuration-only form. Timer callbacks, the queue and the
 * parts only set events; the dispatcher thread waits on them and handles each in index order.
 * Start, Stop and Shutdown fix the order in which timers, output, pending alarms, saves, threads
 * and process-wide slots are brought up and taken down.
 */
#include "CentralStation/Dispatcher/CentralStation.h"

#include <chrono>
#include <span>

#include "CentralStation/Alarms/AlarmJournal.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "data/PData.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "platform/Paths.h"

// Claimed by both constructors and released only by Shutdown.
platform::InstanceSlot<CentralStation> gpCentralStation;

namespace {

// The loop counter runs 0, 1, … 32000 and then back to 0, so a probe reading it sees movement, not
// a total.
constexpr int kLoopCounterWrap = 32000;

}  // namespace

// Start(false) is not a restart, so the queue's pending state is cleared. Its result is ignored:
// the station is returned even when its dispatcher thread could not be made.
platform::SharedOwner<CentralStation> CentralStation::Make(const CentralStationTiming& timing,
                                                           const platform::Clock& clock,
                                                           platform::SteadyClock& steadyClock) {
  std::shared_ptr<CentralStation> station(new CentralStation(timing, clock, steadyClock));
  // Started once shared, so that each thread takes its share.
  station->Start(false);
  return platform::SharedOwner<CentralStation>(std::move(station));
}

platform::SharedOwner<CentralStation> CentralStation::MakeMonitor() {
  return platform::SharedOwner<CentralStation>(std::shared_ptr<CentralStation>(new CentralStation(1)));
}

// The order matters: the events exist before the passes and the sending take them, the timer queue
// before the sending that times on it, and the session before CreateMASProtocol and LoadConfig,
// which calls session_->ReopenLink().
CentralStation::CentralStation(const CentralStationTiming& timing, const platform::Clock& clock,
                               platform::SteadyClock& steadyClock)
    : monitor_(false),
      timing_(timing),
      queue_(std::make_unique<AlarmQueue>(clock)),
      settings_(queue_.get(), timing.ackTimeoutMs) {
  // Each event is a separate shared object, so the sending can hold the reply event by its own
  // share.
  for (auto& event : events_) event = std::make_shared<platform::Event>(true, false);
  MakePasses(clock);
  timers_ = std::make_unique<platform::TimerQueue>("CS Timers", steadyClock);
  sending_ = std::make_unique<AutomationSending>(*queue_, settings_, *timers_,
                                                 events_[kAutomationRxEvent], MakeSendingHooks());
  // A delayed alarm that becomes due wakes both the dispatcher and the TCP automation server.
  delayed_ = std::make_unique<DelayedAlarms>(*this, *queue_, [this] {
    events_[kNewAlarmEvent]->Set();
    masNewAlarm_.Set();
  });
  saving_ = std::make_unique<AlarmSaving>(AlarmSavingOwner{
      *this, *queue_, settings_, events_, shutDown_, clock, steadyClock, timing_.joinLimitMs});
  // The queue signals new alarms itself and asks the station, at call time, whether it is in
  // manual mode.
  queue_->SetNewAlarmEvent(events_[kNewAlarmEvent].get());
  queue_->SetAutomationAlarmEvent(&masNewAlarm_);
  queue_->SetAlarmSaveStarter([this] { saving_->Start(); });
  queue_->SetManualModeQuery([this] { return InManualMode(); });
  // What an earlier run acknowledged and could not deliver goes first.
  queue_->KeepInJournal(platform::HomeDir() + AlarmJournalNameForRole(SupervisorFlag));
  gpAlarmQueue.Claim(queue_.get());
  gpCentralStation.Claim(this);
  // Only the listeners of the receiver's default mode look subscribers up.
  if (DirectMode == 0 && SupervisorFlag == 0) {
    SubscriberSync::Timing tableTiming = timing_.subscriberTable;
    tableTiming.joinLimit = std::chrono::milliseconds(timing_.joinLimitMs);
    PData::CreateSubscriberTable(tableTiming);
  }
  PData::CreateDeferredCheckIns();
  // The health probe reads the loop counter and queue level through the station, so a stalled loop
  // shows as a counter that stops moving.
  health_.Connect(DispatcherProbe{[this] { return GetLoopCounter(); },
                                  [this] { return GetAlarmQueueLevel(); }});
  MakeSession(clock);
  CreateMASProtocol(false, steadyClock);
  LoadConfig();
  saving_->RestartCountdown();
}

// No queue, timer queue, sending, saving or delayed alarms are made, and the settings get no
// queue. The getters that can run here (AutomationReady, GetAlarmQueueLevel) check for null, and
// Start returns at once on monitor_.
CentralStation::CentralStation(int /*monitor*/)
    : monitor_(true), timing_(), settings_(nullptr, timing_.ackTimeoutMs) {
  for (auto& event : events_) event = std::make_shared<platform::Event>(true, false);
  MakePasses(platform::SystemClock());
  MakeSession(platform::SystemClock());
  gpCentralStation.Claim(this);
  CreateMASProtocol(true, platform::RealSteadyClock());
  LoadConfig();
}

void CentralStation::MakePasses(const platform::Clock& clock) {
  passes_ = std::make_unique<SupervisionPasses>(
      PassesOwner{*this, events_, stopFlag_, shutDown_, clock, monitor_, timing_.joinLimitMs});
}

void CentralStation::MakeSession(const platform::Clock& clock) {
  session_ = std::make_unique<ServiceSession>(
      ServiceSessionOwner{*this, settings_, queue_.get(), shutDown_,
                          [this](const EventCode& event) { RaiseOwnEvent(event, true); }},
      timing_.session, clock);
}

// The members (server, timer queue, queue's records, events) go with the
// last share; what the station published process-wide went at Shutdown.
CentralStation::~CentralStation() = default;

// The flag is tested first and set only after Stop, because Stop returns early unless started and
// must still run while shutDown_ is false. The null checks cover the monitor form.
void CentralStation::Shutdown() {
  if (shutDown_.load()) return;
  Stop();
  shutDown_.store(true);
  passes_->Stop();
  health_.Disconnect();
  // A save that a producer started after Stop's last one.
  if (saving_ != nullptr) saving_->Stop();
  // The check-ins still waiting are written, and their restorals queued,
  // before the queue goes.
  if (!monitor_) PData::FreeDeferredCheckIns();
  if (queue_ != nullptr) {
    queue_->Free();
    gpAlarmQueue.Release(queue_.get());
  }
  if (!monitor_) PData::FreeSubscriberTable();
  gpCentralStation.Release(this);
}

// stopFlag_ is cleared before the thread starts, or the loop would end at once. The thread's
// lambda holds a share of the station. started_ is set even when the thread failed, so a later
// Stop still tears down the timers and output.
bool CentralStation::Start(bool restart) {
  if (started_.load() || monitor_) return true;
  if (!restart) queue_->SetPending(false);
  stopFlag_.store(false);
  LoadConfig();
  sending_->StartAutomationOutput();
  StartTickTimer();
  const bool dispatching = dispatcher_.Start(
      "CS Dispatcher", [self = shared_from_this()](platform::StoppableThread::Control& control) {
        self->EventLoop(control);
      });
  if (!dispatching) {
    TracePrintf(0,
                "CenSta: dispatcher thread not started (the one the last stop gave up still runs)");
  }
  started_.store(true);
  return dispatching;
}

// stopFlag_ goes first so the loop leaves after its current pass. Both timers stop before the
// output closes, so no new tick or ACK time-out arrives. Pending alarms fail after the port is
// closed, with the session closed.
void CentralStation::Stop() {
  if (!started_.load()) return;
  stopFlag_.store(true);
  sending_->StopAckTimer();
  StopTickTimer();
  sending_->StopAutomationOutput();
  sending_->FailPendingAlarms(true);
  // The last save pass runs to its end before the dispatcher (and later
  // the queue) goes.
  saving_->Start();
  saving_->Stop();
  StopDispatcherThread();
  session_->Stop();
  session_->JoinReader();
  passes_->Stop();
  started_.store(false);
}

// The startup wait restarts from the settings on every load, so the supervision passes wait again
// after a reload.
void CentralStation::LoadConfig() {
  settings_.Load();
  startupWaitLeft_ = settings_.GetStartupWait();
  session_->ReopenLink();
  settings_.ApplyToQueue();
}

// Nothing happens when StoreBaudRate reports false. The port is reopened only for a started engine
// station in serial mode; otherwise the new rate is used at the next open.
void CentralStation::SetBaudRate(int baud) {
  if (!settings_.StoreBaudRate(baud)) return;
  if (monitor_ || settings_.GetAutomationMode() != kAutomationSerial || !started_.load()) return;
  sending_->ReopenSerialPort(baud);
}

// The mode event is raised only when the store reports a change, with the adapter's MAC.
void CentralStation::SetAutomationOn(bool on) {
  if (!settings_.StoreAutomationOn(on)) return;
  RaiseOwnEvent(on ? kEventAutomationModeSet : kEventManualModeSet, false);
}

// An out-of-range mode or the current mode returns true and changes nothing; for example, 3 does
// nothing. A station that was not started is only reconfigured and reports true.
bool CentralStation::SetAutomationMode(int mode) {
  if (mode < 0 || mode > 2 || mode == settings_.GetAutomationMode()) return true;
  const bool wasStarted = started_.load();
  if (wasStarted) Stop();
  settings_.StoreAutomationMode(mode);
  SetAutomationOn(mode == kAutomationIP || mode == kAutomationSerial);
  return !wasStarted || Start(true);
}

bool CentralStation::RestoreAutomationMode() {
  return SetAutomationMode(settings_.GetLastAutomationMode());
}

void CentralStation::StopDispatcherThread() {
  if (!dispatcher_.Stop(timing_.joinLimitMs)) {
    TracePrintf(0, "CenSta: dispatcher thread did not end in %d ms", timing_.joinLimitMs);
  }
}

// session_ is read when a hook runs, not when the hooks are made, so the session can be made after
// the sending.
AutomationSendingHooks CentralStation::MakeSendingHooks() {
  AutomationSendingHooks hooks;
  hooks.inManualMode = [this] { return InManualMode(); };
  hooks.sendServiceAck = [this](AlarmRec& rec) { return session_->SendAlarmAck(rec); };
  hooks.closeSession = [this] { session_->CloseBlocked(); };
  hooks.reopenBlockedLink = [this] { session_->ReopenBlockedLink(); };
  // Both the dispatcher's event and the server's copy are set, so whichever owns the current mode
  // sees the time-out.
  hooks.ackTimedOut = [this] {
    events_[kAckTimeoutEvent]->Set();
    masAckTimeout_.Set();
  };
  return hooks;
}

// The server shares the dispatcher's events (its own copies), ACK timer,
// pending-alarm handling and steady clock (the config-only form never
// waits). A server made before the station (a test's) is
// used as it is.
void CentralStation::CreateMASProtocol(bool configOnly, platform::SteadyClock& steadyClock) {
  // An existing server is kept, and this station gives it no hooks.
  if (gpMASProtocol != nullptr) return;
  // The configuration-only form gets no station hooks, so it never reaches the sending or session.
  mas_ = configOnly ? std::make_unique<MASProtocol>(1)
                    : std::make_unique<MASProtocol>(platform::SystemClock(), steadyClock);
  if (configOnly) return;
  MASStationHooks hooks;
  hooks.newAlarmEvent = &masNewAlarm_;
  hooks.ackTimeoutEvent = &masAckTimeout_;
  hooks.tickEvent = &masTick_;
  hooks.startAckTimer = [this] { sending_->StartAckTimer(); };
  hooks.stopAckTimer = [this] { sending_->StopAckTimer(); };
  hooks.failPendingAlarms = [this] { sending_->FailPendingAlarms(false); };
  hooks.automationPortRestored = [this] { sending_->AutomationPortRestored(); };
  hooks.isAlarmReadyToSend = [](const AlarmRec& rec) { return IsAlarmReadyToSend(rec); };
  hooks.automationMode = [this] { return settings_.GetAutomationMode(); };
  hooks.autoAckMode = [this] { return settings_.GetAutoAckMode(); };
  hooks.generateVoiceEvent = [this](const std::uint8_t* body, const std::uint8_t mac[6]) {
    GenerateVoiceEvent(body, mac);
  };
  hooks.sendCSAlarmAck = [this](AlarmRec& rec) { return session_->SendAlarmAck(rec); };
  mas_->SetStationHooks(std::move(hooks));
}

// A period of 0 or less makes no timer, and a running timer is not replaced. The first tick comes
// one period after the start.
void CentralStation::StartTickTimer() {
  std::lock_guard lock(timerLock_);
  if (timing_.tickPeriodMs <= 0 || tickTimer_ != 0) return;
  tickTimer_ = timers_->Create(timing_.tickPeriodMs, timing_.tickPeriodMs,
                               [this] { TickTimerCallback(); });
}

// The id is taken out under the lock and cancelled outside it, so timerLock_ is never held while
// the timer queue takes its own lock.
void CentralStation::StopTickTimer() {
  platform::TimerQueue::TimerId id = 0;
  {
    std::lock_guard lock(timerLock_);
    std::swap(id, tickTimer_);
  }
  if (id != 0) timers_->Cancel(id);
}

void CentralStation::TickTimerCallback() {
  events_[kTickEvent]->Set();
  masTick_.Set();
}

// waits holds the N station events and then the thread's wake event at index N. own covers only
// the first N, so the inner poll never reports the wake event. A result of N, or an error, ends
// the loop.
void CentralStation::EventLoop(platform::StoppableThread::Control& control) {
  if (gpNetwork != nullptr) RaiseOwnEvent(kEventDispatcherStart, false);
  std::array<platform::Event*, kCentralStationEventCount + 1> waits{};
  for (int i = 0; i < kCentralStationEventCount; ++i) waits[i] = events_[i].get();
  waits[kCentralStationEventCount] = &control.WakeEvent();
  const std::span<platform::Event* const> own(waits.data(), kCentralStationEventCount);

  while (!stopFlag_.load() && !control.StopRequested()) {
    int result = platform::WaitAny(waits, platform::kInfinite);
    if (result < 0 || result >= kCentralStationEventCount) {
      stopFlag_.store(true);
      break;
    }
    // Recomputed once per wake-up, before any handler of that pass runs.
    session_->ComputeLinkState();
    // One pass in index order; an event of a lower index signalled during
    // the pass is handled in the next one.
    for (int position = 0; position < kCentralStationEventCount && !stopFlag_.load(); ++position) {
      if (result != position) continue;
      HandleEvent(position);
      result = platform::WaitAny(own, 0);
      if (result == platform::kWaitTimeout) break;
    }
    // Only the dispatcher thread writes the counter, so load then store needs no compare-exchange.
    const int loops = loopCounter_.load();
    loopCounter_.store(loops >= kLoopCounterWrap ? 0 : loops + 1);
  }
}

void CentralStation::HandleEvent(int index) {
  // Each event is reset before it is handled, so a set that arrives while
  // it is handled wakes the next pass instead of being lost.
  events_[index]->Reset();
  switch (index) {
    case kNewAlarmEvent: HandleNewAlarm(); break;
    case kAutomationRxEvent: sending_->HandleAutomationReply(); break;
    // In IP mode the server handles the time-out through its own copy of the event.
    case kAckTimeoutEvent:
      if (settings_.GetAutomationMode() != kAutomationIP) {
        sending_->ServiceAlarmQueue(QueueService::TIMED);
      }
      break;
    case kTickEvent:
      HandleTick();
      ticksHandled_.fetch_add(1);
      break;
    case kSubSupervisionDoneEvent:
    case kPartnerSupervisionDoneEvent:
    case kSiteSupervisionDoneEvent:
      passes_->PassEnded(static_cast<CentralStationEvent>(index));
      break;
    case kSiteCheckinDoneEvent:
    case kPurgeSessionsDoneEvent: break;  // no run guard: the purge's own check suffices
    case kAlarmSaveDoneEvent: saving_->RunEnded(); break;
    default: break;
  }
}

// In IP mode with automation usable, the server's copy of the new-alarm event does the sending.
// The host is notified in every mode.
void CentralStation::HandleNewAlarm() {
  if (settings_.GetAutomationMode() != kAutomationIP || InManualMode()) {
    sending_->ServiceAlarmQueue(QueueService::MSGRX);
  }
  TracePrintf(0, "CenSta: New Alarm Event.");
  NotifyHostNewAlarm();
}

// The startup wait drops by 2 per tick once the database is up. From 5 it goes to 3, 1, then −1,
// and the passes start on the fourth tick. Receive mode 2 skips both the supervision and the purge
// passes.
void CentralStation::HandleTick() {
  if (queue_ != nullptr) queue_->RetryJournal();
  if (settings_.GetReceiveMode() != 2 && health_.IsDatabaseUp()) {
    if (startupWaitLeft_.load() <= 0) passes_->StartSupervisionPasses();
    if (startupWaitLeft_.load() > 0) startupWaitLeft_.fetch_sub(2);
  }
  session_->HandleTick();
  if (health_.IsDatabaseUp() && settings_.GetReceiveMode() != 2 && DirectMode == 0) {
    passes_->StartPurgeSessionsPass();
  }
  if (settings_.GetAutomationMode() == kAutomationSerial) {
    sending_->ServiceAlarmQueue(QueueService::PORTSTATUS);
  }
  session_->CountSessionDown();
  delayed_->CountDown();
  passes_->CountSiteCheckinDown();
  health_.RunSystemTest(true);
  saving_->CountDown();
}

// Example: automation on with a failed serial port is manual only when fail-to-manual is set;
// otherwise alarms wait for the port.
bool CentralStation::InManualMode() const {
  const bool on = settings_.GetAutomationOn();
  return !on || (!AutomationReady() && settings_.GetFailToManual());
}

// In the monitor form sending_ is null, so serial mode counts as ready. Manual mode (any other
// mode value) is never ready.
bool CentralStation::AutomationReady() const {
  switch (settings_.GetAutomationMode()) {
    // The monitor form has no port of its own; it counts as opened.
    case kAutomationSerial: return sending_ == nullptr || sending_->GetPortStatus() != kPortFailed;
    case kAutomationIP: return gpMASProtocol != nullptr && gpMASProtocol->GetMASConnectStatus();
    default: return false;
  }
}

// Checks run in a fixed order, and only the first failing one is traced. The automation check
// passes when it is ready, fail-to-manual is set, or automation is off.
bool CentralStation::CSReady() {
  if (!(AutomationReady() || settings_.GetFailToManual() || !settings_.GetAutomationOn())) {
    TracePrintf(0, settings_.GetAutomationMode() == kAutomationIP
                       ? "CenSta: CSReady failed, Automation IP not ready"
                       : "CenSta: CSReady failed, Automation serial not ready");
    return false;
  }
  if (!health_.IsDatabaseUp()) {
    TracePrintf(0, "CenSta: CSReady failed, Database not ready");
    return false;
  }
  if (GetAlarmQueueLevel() > kQueueLevelNormal) {
    TracePrintf(0, "CenSta: CSReady failed, Alarm Queue not ready");
    return false;
  }
  // An alarm acknowledged is one the journal keeps: none is taken while
  // it cannot.
  if (queue_ != nullptr && !queue_->JournalReady()) {
    TracePrintf(0, "CenSta: CSReady failed, Alarm Journal not ready");
    return false;
  }
  return true;
}

// Without a queue (monitor form) the level reads as normal.
int CentralStation::GetAlarmQueueLevel() {
  return queue_ != nullptr ? queue_->GetAlarmQueueLevel() : kQueueLevelNormal;
}

// Without a network the MAC pointer stays null. pcMac picks the PC's MAC over the adapter's. The
// identity is read once, so one alarm carries a consistent account, city and CSID.
void CentralStation::RaiseOwnEvent(const EventCode& event, bool pcMac) {
  MACBytes mac{};
  const std::uint8_t* macBytes = nullptr;
  if (gpNetwork != nullptr) {
    mac = pcMac ? gpNetwork->GetPCMACBytes() : gpNetwork->GetAdapterMACBytes();
    macBytes = mac.data();
  }
  const ReceiverIdentity id = settings_.Identity();
  GenEventAlarm(event, id.account, id.city, id.csid, macBytes, kFlagsCommunicatorAlarm,
                id.receiverNumber, id.groupNumber);
}

void CentralStation::SendAutomationTestAlarm() { RaiseOwnEvent(kEventAutomationTest, true); }

