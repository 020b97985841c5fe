/*
 * Serves the engine's end of the status link. ProcessData takes each received request frame,
 * checks its header, decrypts the payload and runs its command through ProcessDataComm;
 * BuildResponse then encrypts the status reply into the answer frame. The event thread turns the
 * two refresh events and the registration timer into the same commands, so commands run on both
 * threads. restartLock_ keeps the engine restarts apart and countdownLock_ guards the registration
 * countdown. Only the object that claims gpStatusMonitor gets a timer queue and an event thread.
 */
#include "CommonSVCMonComm/StatusMonitor.h"

#include <cstring>

#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "CommonSVCMonComm/StatusReply.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"

platform::InstanceSlot<StatusMonitor> gpStatusMonitor;

namespace {

constexpr char kErrorReply[] = "ERROR";
constexpr long kMaxPin = 65535;

// The wait order of the event thread: stop first.
enum EventIndex { kStop = 0, kRefresh, kRefreshOnly, kRegistration };

}  // namespace

StatusMonitor::StatusMonitor(StatusEngine& engine, const CryptProtectSVCMON::EntropyTable& entropy,
                             platform::Event* configRefresh, platform::Event* configRefreshOnly,
                             bool monitorMode, const StatusMonitorTiming& timing,
                             const platform::Clock& clock)
    : TCPServer(timing.server),
      engine_(engine),
      timing_(timing),
      monitorMode_(monitorMode),
      protection_(entropy, clock),
      configRefresh_(configRefresh),
      configRefreshOnly_(configRefreshOnly) {
  // A failed claim leaves timers_ null, so StartRegistrationTimer arms nothing for this object.
  instance_ = gpStatusMonitor.Claim(this);
  if (!instance_) return;
  timers_ = std::make_unique<platform::TimerQueue>("STATUSMON Timer");
  eventThread_.Start("STATUSMON Event", [this](platform::StoppableThread::Control& control) {
    EventThread(control.WakeEvent());
  });
}

StatusMonitor::~StatusMonitor() {
  // Stopping first ends both threads and the timer before the queue they use is destroyed.
  Stop();
  timers_.reset();
  gpStatusMonitor.Release(this);
}

void StatusMonitor::Stop() {
  // The timer is cancelled under countdownLock_ because RegistrationTick uses it too.
  StopServer();
  eventThread_.Stop();
  std::lock_guard lock(countdownLock_);
  StopRegistrationTimer();
}

void StatusMonitor::Trace(const char* text) const {
  if (gpTrace != nullptr && gpTrace->IsEnabled()) gpTrace->Write(0, text);
}

int StatusMonitor::ProcessData(char* buffer, int length) {
  const std::string_view frame(buffer, static_cast<std::size_t>(length));
  const int payload = ParseFrameHeader(frame, kRequestTag);
  // A bad header, a wrong tag or a LEN beyond the bytes received (LEN=200 with 150 payload bytes)
  // returns 0 with no command run.
  if (payload <= 0 || kFrameHeaderSize + static_cast<std::size_t>(payload) > frame.size()) {
    Trace("STATUSMON: ProcessData() Data Len = 0");
    return 0;
  }
  protection_.SetPort(GetPort());
  std::string text;
  if (!protection_.DecryptData(frame.substr(kFrameHeaderSize, payload), text)) {
    Trace("STATUSMON: ProcessData() DecryptData() returned false");
    return 0;
  }
  return ProcessDataComm(text);
}

int StatusMonitor::BuildResponse(char* buffer, int* length) {
  std::string reply = BuildStatusReply(engine_);
  if (reply.empty()) reply = kErrorReply;
  reply.push_back('\0');  // the zero travels inside the payload
  protection_.SetPort(GetPort());
  std::string payload;
  // A failed encryption leaves an answer of length 0.
  if (!protection_.EncryptData(reply, payload)) {
    *length = 0;
    return 0;
  }
  const std::string header = FormatFrameHeader(kReplyTag, static_cast<int>(payload.size()));
  std::memcpy(buffer, header.data(), header.size());
  std::memcpy(buffer + header.size(), payload.data(), payload.size());
  *length = static_cast<int>(header.size() + payload.size());
  return 0;
}

int StatusMonitor::ProcessDataComm(std::string_view text) {
  std::string argument;
  const int code = ParseCommand(text, argument);
  if (code != kCmdStatus && code != kCmdDashboardStatus && gpTrace != nullptr &&
      gpTrace->IsEnabled()) {
    // The argument stays out: it may be key material (the installer code).
    if (code == kCmdUnknown) {
      TracePrintf(0, "STATUSMON: ProcessDataComm unknown request %d", code);
    } else {
      TracePrintf(0, "STATUSMON: ProcessDataComm request %d", code);
    }
  }
  // Fetched once for all cases; while there is no link, OVLTEST and OVLUNREGISTER do nothing.
  StatusNetworkLink* link = engine_.NetworkLink();
  switch (code) {
    case kCmdAutoTest:
      engine_.SendAutomationTestAlarm();
      break;
    case kCmdOvlTest:
      if (link != nullptr) link->SendTestAlarm();
      break;
    case kCmdOvlRegister:
      DoOvlRegister();
      break;
    case kCmdOvlUnregister:
      if (link != nullptr) link->SetRegistered(0);
      break;
    case kCmdOvlSetPin:
      DoOvlSetPin(argument);
      break;
    case kCmdSubscriberStatusChange:
      DoSubscriberStatusChange(argument);
      break;
    case kCmdSetInstallCode:
      DoSetInstallCode(argument);
      break;
    case kCmdSetRecoveryMode:
      DoSetRecoveryMode(argument);
      break;
    case kCmdCfgRefresh:
      DoConfigRefresh();
      break;
    case kCmdCfgRefreshOnly:
      DoConfigRefreshOnly();
      break;
    default:
      break;
  }
  // Zeroes the argument before the string goes, as it may hold the installer code.
  std::fill(argument.begin(), argument.end(), '\0');
  return 0;
}

void StatusMonitor::DoOvlRegister() {
  StatusNetworkLink* link = engine_.NetworkLink();
  if (link == nullptr) return;
  link->SendRegistration();
  std::lock_guard lock(countdownLock_);
  // With 2 s ticks, a countdown of 40 runs about 80 s.
  countdown_ = kRegistrationTicks;
  link->SetRegResult(255);
  StartRegistrationTimer();
}

void StatusMonitor::DoOvlSetPin(const std::string& argument) {
  StatusNetworkLink* link = engine_.NetworkLink();
  long value = 0;
  if (link == nullptr || !ParseDecimalArgument(argument, value)) return;
  // A number outside 0 to 65535 (say 70000 or -5) sets PIN 0; text with no number sets nothing.
  link->SetPIN(value >= 0 && value <= kMaxPin ? static_cast<int>(value) : 0);
}

// Only the length is traced: the code is key material.
void StatusMonitor::DoSetInstallCode(const std::string& argument) {
  if (argument.size() != kInstallCodeLength) {
    TracePrintf(0, "STATUSMON: SETINSTALLCODE refused, code of %zu characters, not %zu",
                argument.size(), kInstallCodeLength);
    return;
  }
  engine_.SetInstallCode(argument);
}

void StatusMonitor::DoSetRecoveryMode(const std::string& argument) {
  long value = 0;
  // A positive number turns recovery mode on, and 0 or a negative number turns it off; no number
  // leaves it as it is.
  if (ParseDecimalArgument(argument, value)) engine_.SetRecoveryMode(value > 0);
}

void StatusMonitor::DoSubscriberStatusChange(const std::string& argument) {
  SubscriberStatusChangeRec rec{};
  if (!DecodeSubscriberStatusChange(argument, rec)) {
    // A short argument is dropped silently; only one long enough but with a non-hex digit is
    // traced.
    if (argument.size() >= kSubscriberStatusChangeDigits) {
      Trace("STATUSMON: SUBSCRIBERSTATUSCHANGE argument is not hexadecimal");
    }
    return;
  }
  engine_.SubscriberStatusChange(rec);
}

void StatusMonitor::DoConfigRefresh() {
  // Held across the restart and the alarm, so refreshes run by the listen thread and the event
  // thread never overlap.
  std::lock_guard lock(restartLock_);
  engine_.RestartEngine(timing_.restartPauseMs);
  engine_.ConfigChangeAlarm(false);
  // Resetting here too means a refresh asked for over the link also clears a pending refresh
  // event.
  if (configRefresh_ != nullptr) configRefresh_->Reset();
}

void StatusMonitor::DoConfigRefreshOnly() {
  std::lock_guard lock(restartLock_);
  engine_.ConfigChangeAlarm(true);
  if (configRefreshOnly_ != nullptr) configRefreshOnly_->Reset();
}

void StatusMonitor::EventThread(platform::Event& stop) {
  // A missing event is replaced by noEvent_, which nothing here sets, so the indexes of EventIndex
  // stay valid. In monitor mode the configuration-only event is replaced too.
  platform::Event* refresh = configRefresh_ != nullptr ? configRefresh_ : &noEvent_;
  platform::Event* refreshOnly =
      configRefreshOnly_ != nullptr && !monitorMode_ ? configRefreshOnly_ : &noEvent_;
  platform::Event* const events[] = {&stop, refresh, refreshOnly, &registrationEvent_};
  for (;;) {
    switch (platform::WaitAny(events, platform::kInfinite)) {
      case kRefresh:
        refresh->Reset();
        ProcessDataComm("CMD=CFGREFRESH;");
        break;
      case kRefreshOnly:
        refreshOnly->Reset();
        ProcessDataComm("CMD=CFGREFRESHONLY;");
        break;
      case kRegistration:
        registrationEvent_.Reset();
        RegistrationTick();
        break;
      // Stop, or any other result of the wait, ends the thread.
      default:
        return;
    }
  }
}

void StatusMonitor::RegistrationTick() {
  StatusNetworkLink* link = engine_.NetworkLink();
  std::lock_guard lock(countdownLock_);
  if (link != nullptr && link->GetRegPending() == 0 && link->GetRegistered() == 1) countdown_ = 0;
  if (countdown_ == 0) {
    StopRegistrationTimer();
    return;
  }
  --countdown_;
  // After the decrement, 39 sends nothing and 38 resends, and so on down to 0. At 0 it resends
  // once more, and the next tick stops the timer.
  if (countdown_ % 2 == 0 && link != nullptr) link->SendRegistration();
  StartRegistrationTimer();
}

int StatusMonitor::RegistrationCountdown() const {
  std::lock_guard lock(countdownLock_);
  return countdown_;
}

void StatusMonitor::StartRegistrationTimer() {
  StopRegistrationTimer();
  // Without a queue or with a 0 tick nothing is armed, and the countdown moves only when
  // RegistrationTick is called directly.
  if (timers_ == nullptr || timing_.registrationTickMs <= 0) return;
  // The callback only sets registrationEvent_, so the tick itself runs on the event thread.
  timer_ = timers_->Create(timing_.registrationTickMs, 0, [this] { registrationEvent_.Set(); });
}

void StatusMonitor::StopRegistrationTimer() {
  if (timer_ != 0 && timers_ != nullptr) timers_->Cancel(timer_);
  timer_ = 0;
}

std::u16string StatusMonitor::BuildDashboardFrame() {
  std::u16string text = BuildDashboardText(engine_);
  // Empty text, or text over 1024 UTF-16 units, is replaced by ERROR.
  if (text.empty() || text.size() > kLinkBufferSize) text = u"ERROR";
  char header[kFrameHeaderSize + 1];
  // Here LEN counts the header too, unlike a request's LEN: 100 characters of text give LEN=118.
  std::snprintf(header, sizeof header, "%.9s:LEN=%3d,", kReplyTag,
                static_cast<int>(kFrameHeaderSize + text.size()));
  return ToUtf16(header) + text;
}

std::u16string GetDashboardStatus(StatusMonitor* server) {
  return server != nullptr ? server->BuildDashboardFrame() : u"";
}
