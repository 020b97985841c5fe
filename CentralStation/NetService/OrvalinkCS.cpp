// The request link's object: life, hooks, state and the calls that tie
// its settings to its queue.
#include "CentralStation/NetService/OrvalinkCS.h"

#include <cstdarg>
#include <string>

#include "foundation/TextBounds.h"
#include "foundation/Trace.h"

// The process-wide slot that each constructor claims and Shutdown releases; other code reaches the
// one link through it.
platform::InstanceSlot<OrvalinkCS> gpOrvalinkCS;

// Sequences skip 0: 0xFFFE gives 0xFFFF, and 0xFFFF gives 1.
std::uint16_t NextLinkSequence(std::uint16_t sequence) {
  return sequence == 0xFFFF ? 1 : static_cast<std::uint16_t>(sequence + 1);
}

platform::SharedOwner<OrvalinkCS> OrvalinkCS::Make(OrvalinkTiming timing,
                                                   const platform::Clock& clock) {
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<OrvalinkCS> link(new OrvalinkCS(timing, clock));
  // Started once shared, so that the link thread takes its share.
  link->StartLink();
  return platform::SharedOwner<OrvalinkCS>(std::move(link));
}

OrvalinkCS::OrvalinkCS(OrvalinkTiming timing, const platform::Clock& clock)
    : configOnly_(false), timing_(timing), clock_(clock) {
  // The slot is claimed before the settings load, so it names this link from construction on.
  gpOrvalinkCS.Claim(this);
  settings_.Load();
}

// clock_ gets the system clock only to fill the reference; QueueLinkRequest, its one user, returns
// at once in this form.
OrvalinkCS::OrvalinkCS(int /*configOnly*/)
    : configOnly_(true), timing_(), clock_(platform::SystemClock()) {
  gpOrvalinkCS.Claim(this);
  settings_.Load();
}

// Runs Shutdown for an object whose owner never did.
OrvalinkCS::~OrvalinkCS() { Shutdown(); }

void OrvalinkCS::Shutdown() {
  // StopLink runs first, so the thread is ended or given up before the slot stops naming this
  // object.
  StopLink();
  gpOrvalinkCS.Release(this);
}

// Replaced under hooksLock_; readers copy a hook out under the same lock and call it without the
// lock, so a hook may call back into the link.
void OrvalinkCS::SetHooks(OrvalinkHooks hooks) {
  std::lock_guard lock(hooksLock_);
  hooks_ = std::move(hooks);
}

bool OrvalinkCS::StartLink() {
  // Reports success without touching a queue or thread.
  if (configOnly_) return true;
  {
    std::lock_guard lock(queueLock_);
    // Drops requests left from before a restart, so they are never sent.
    queue_.clear();
  }
  // Cleared before the thread starts; otherwise the set left by StopLink would end the first
  // exchange at once.
  cancel_.Clear();
  bool linked = true;
  if (timing_.runThread) {
    linked = thread_.Start(
        "OvLnk Link", [self = shared_from_this()](platform::StoppableThread::Control& control) {
          self->LinkThread(control);
        });
    if (!linked) Trace("OvLnk: link thread not started (the one the last stop gave up still runs)");
  }
  // Reread so that a restart picks up ini changes before the state and the check-in are built from
  // them.
  settings_.Load();
  ResetState();
  const ReceiverIdentity id = settings_.Identity();
  // Only a registered receiver with an account (0xFFFF is none) sends its version; ResetState has
  // already queued the registration alarm ahead of it.
  if (settings_.GetRegistered() == 1 && id.account != 0xFFFF) SendVersionCheckin();
  return linked;
}

void OrvalinkCS::StopLink() {
  cancel_.Set();
  if (!thread_.Stop(timing_.joinLimitMs)) {
    Trace("OvLnk: link thread did not end in %d ms", timing_.joinLimitMs);
  }
  std::lock_guard lock(queueLock_);
  queue_.clear();
}

void OrvalinkCS::ResetState() {
  {
    std::lock_guard lock(queueLock_);
    // Every link field is reset under one hold of queueLock_, so the thread never sees a
    // half-reset state.
    pin_ = 0xFFFF;
    packetSequence_ = alarmSequence_ = 1;
    alarmWord_ = 2;
    regPending_ = 0;
    regResult_ = -1;
    ResetLinkSupervisionLocked();
  }
  // Checked after the lock is released, because SendRegistrationAlarm reaches QueueLinkRequest,
  // which takes queueLock_ itself.
  if (settings_.GetRegistered() == 1 && settings_.Identity().account != 0xFFFF) {
    SendRegistrationAlarm();
  }
}

void OrvalinkCS::ResetLinkSupervisionLocked() {
  const LinkTime open = settings_.GetSupvOpen();
  // The countdown comes from the open supervision time; RunCycleLocked lowers it once per cycle
  // and queues a check-in when it reaches 0.
  checkinCountdown_ = CheckinCountdown(open);
  Trace("OvLnk: Reset Orvalink Supervision, Interval:%lu, Time:%d",
        static_cast<unsigned long>(SupervisionCycles(open)), checkinCountdown_);
}

bool OrvalinkCS::AcceptCityCSID(std::uint16_t city, std::uint16_t csid) const {
  std::function<bool()> vpn;
  {
    std::lock_guard lock(hooksLock_);
    vpn = hooks_.vpn;
  }
  // Calling the copied hook with no lock held keeps hooksLock_ taken alone; an unset hook counts
  // as no VPN.
  return ::AcceptCityCSID(settings_.Identity(), vpn ? vpn() : false, city, csid);
}

int OrvalinkCS::GetRegPending() const {
  // Read under queueLock_ because the link thread changes these fields in ApplyResult and
  // HandleReply.
  std::lock_guard lock(queueLock_);
  return regPending_;
}

void OrvalinkCS::SetRegPending(int pending) {
  std::lock_guard lock(queueLock_);
  regPending_ = pending;
}

int OrvalinkCS::GetRegResult() const {
  std::lock_guard lock(queueLock_);
  return regResult_;
}

void OrvalinkCS::SetRegResult(int result) {
  std::lock_guard lock(queueLock_);
  regResult_ = result;
}

std::uint16_t OrvalinkCS::GetPIN() const {
  std::lock_guard lock(queueLock_);
  return pin_;
}

void OrvalinkCS::SetPIN(std::uint16_t pin) {
  std::lock_guard lock(queueLock_);
  pin_ = pin;
}

void OrvalinkCS::SetSupvOpen(const LinkTime& time) {
  // An unchanged time does nothing; a change restarts the countdown, then clears and writes the
  // registered flag with queueLock_ released.
  if (!settings_.SetSupvOpen(time)) return;
  {
    std::lock_guard lock(queueLock_);
    ResetLinkSupervisionLocked();
  }
  settings_.SetRegistered(0);
}

std::size_t OrvalinkCS::QueuedCount(std::uint16_t type) const {
  std::lock_guard lock(queueLock_);
  std::size_t count = 0;
  // Counts by the type word at the packet's start, so requests waiting on a delay count too.
  for (const LinkRequest& request : queue_) count += request.Type() == type ? 1 : 0;
  return count;
}

std::uint16_t OrvalinkCS::GetCheckinCountdown() const {
  std::lock_guard lock(queueLock_);
  return checkinCountdown_;
}

std::uint16_t OrvalinkCS::GetCheckinAttempts() const {
  std::lock_guard lock(queueLock_);
  return checkinAttempts_;
}

void OrvalinkCS::Trace(const char* format, ...) const {
  std::va_list args;
  va_start(args, format);
  // The text is cut to 255 characters and passed as a %s argument, so any % in it is not read as a
  // format.
  const std::string text = FormatBoundedV(255, format, args);
  va_end(args);
  TracePrintf(0, "%s", text.c_str());
}
