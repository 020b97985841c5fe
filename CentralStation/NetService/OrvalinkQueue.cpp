// The request link's queue and thread: building requests, the cycle, the
// exchanges and the answers.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "CentralStation/NetService/LinkEncoders.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CommonOVL/Proxy.h"
#include "CommonOVL/ProxyIP.h"
#include "foundation/Product.h"
#include "foundation/SocketHelpers.h"
#include "foundation/Utf16.h"

namespace {

// Values of the netIPState hook; 256 is also what an unset hook yields.
constexpr int kNetIPLinkUp = 16;
constexpr int kNetIPReopen = 256;
constexpr std::size_t kVersionPartMax = 14;
// Codes in the first body word of a notice answer; HandleReply only traces them.
constexpr std::uint16_t kNoticeVersion = 0x1B;
constexpr std::uint16_t kNoticeTest = 0x14;

// Counters wrap from 0xFFFF to a chosen value: 1 for attempt words, 2 for the check-in attempts,
// so a wrapped count still reads as a retry (above 1).
std::uint16_t Raise(std::uint16_t value, std::uint16_t wrapTo) {
  return value == 0xFFFF ? wrapTo : static_cast<std::uint16_t>(value + 1);
}

// Appends `part` cut to 14 characters while the body stays under 30 bytes.
void AppendVersionPart(std::uint8_t* body, std::size_t& length, std::string part) {
  part = part.substr(0, kVersionPartMax);
  // A part that does not fit is dropped whole, while a later, shorter part may still fit.
  if (length + part.size() > kVersionBodyMax) return;
  std::memcpy(body + length, part.data(), part.size());
  length += part.size();
}

}  // namespace

void OrvalinkCS::SendRegistrationAlarm() {
  // The first two bytes stay zero, because QueueLinkRequest takes the event code from data[2] on.
  std::uint8_t data[2 + 5] = {};
  std::memcpy(data + 2, kRegistrationAlarmCode, 5);
  QueueLinkRequest(kLinkAlarm, data, sizeof data);
}

void OrvalinkCS::SendTestAlarm() {
  std::uint8_t data[2 + 5] = {};
  std::memcpy(data + 2, kTestAlarmCode, 5);
  QueueLinkRequest(kLinkAlarm, data, sizeof data);
}

void OrvalinkCS::SendCheckin() { QueueLinkRequest(kLinkCheckin, nullptr, 0); }

// 00 04, the short version, ";", the system's name and release.
void OrvalinkCS::SendVersionCheckin() {
  std::uint8_t body[kVersionBodyMax] = {0x00, 0x04};
  std::size_t length = 2;
  const Product* product = gpProduct.Get();
  // Without a registered product the version reads 0.0.0.
  AppendVersionPart(body, length, product != nullptr ? ToUtf8(product->ShortVersion()) : "0.0.0");
  AppendVersionPart(body, length, ";");
  utsname name{};
  // If uname fails, the body keeps only the version and ";".
  if (uname(&name) == 0) {
    AppendVersionPart(body, length, std::string(name.sysname) + " " + name.release);
  }
  {
    std::lock_guard lock(queueLock_);
    // Set before queuing so that QueueLinkRequest encodes this body instead of a plain check-in
    // and then clears the flag.
    versionPending_ = true;
  }
  QueueLinkRequest(kLinkCheckin, body, length);
}

void OrvalinkCS::SendRegistration() {
  // The flag is cleared in memory only; RunTimeout holds alarms and check-ins until the answer's
  // StoreRegistered writes the result.
  settings_.ForgetRegistered();
  QueueLinkRequest(kLinkRegistration, nullptr, 0);
}

// 0001: the alarm body around the event bytes data[2..length-1]; lives
// "OVLOLDALARM_". 0002: the failure report; lives 6 cycles. 0003: with the
// version flag the given body, else the plain check-in unless one is
// outstanding; lives 6 cycles. 0004: the registration, which frees every
// queued request first; lives 3 cycles.
void OrvalinkCS::QueueLinkRequest(std::uint16_t type, const std::uint8_t* data,
                                  std::size_t length) {
  if (configOnly_) return;
  ReceiverIdentity id;
  LinkRegistrationFields registration;
  LinkTime oldAlarm;
  std::function<int()> netIPState;
  {
    std::lock_guard lock(hooksLock_);
    netIPState = hooks_.netIPState;
  }
  settings_.ReadRequestFields(id, registration, oldAlarm);
  // An unset hook counts as 256, so the check-in reports the link as not up.
  const int netState = netIPState ? netIPState() : kNetIPReopen;
  std::uint8_t now[kLinkBodyTimeSize];
  PutLinkBodyTime(now, clock_.Now());

  LinkRequest request;
  std::uint8_t* body = request.packet + kLinkHeaderSize;
  std::size_t bodyLength = 0;
  // Held to the end, so sequences, flags and the queue change in one step; the early returns
  // release it.
  std::lock_guard lock(queueLock_);
  switch (type) {
    case kLinkAlarm: {
      LinkAlarmFields alarm{id.city, id.csid, id.account, {}, alarmSequence_, alarmWord_, {}};
      if (data != nullptr && length > 2) {
        // The event bytes start at data[2]; bytes beyond the code field are cut, and missing ones
        // stay zero.
        std::memcpy(alarm.code, data + 2, std::min(length - 2, sizeof alarm.code));
      }
      std::memcpy(alarm.time, now, sizeof now);
      bodyLength = EncodeLinkAlarm(alarm, body, kLinkBodyMax);
      // An old-alarm time that is off gives lifetime 0; RunTimeout never sends such a request, and
      // the next cycle erases it.
      request.lifetime = static_cast<std::uint16_t>(oldAlarm.Off() ? 0 : LinkTimeCycles(oldAlarm));
      alarmSequence_ = NextLinkSequence(alarmSequence_);
      break;
    }
    case kLinkFailureReport: {
      LinkFailureFields failure{checkinAttempts_, lastCheckinError_, {}};
      std::memcpy(failure.checkinTime, checkinTime_, sizeof checkinTime_);
      bodyLength = EncodeLinkFailureReport(failure, body, kLinkBodyMax);
      request.lifetime = kLinkRequestLifetime;
      break;
    }
    case kLinkCheckin:
      // A version body takes the pending flag and is queued even while a plain check-in is
      // outstanding.
      if (versionPending_) {
        versionPending_ = false;
        bodyLength = EncodeLinkVersionCheckin(data, length, body, kLinkBodyMax);
      } else {
        // Only one plain check-in at a time; the flag clears on success, on expiry or when a
        // registration is queued.
        if (checkinOutstanding_) return;
        checkinOutstanding_ = true;
        bodyLength = EncodeLinkCheckin(netState == kNetIPLinkUp, body, kLinkBodyMax);
        // The send time and attempt 1 are kept for a failure report, should later attempts fail.
        std::memcpy(checkinTime_, now, sizeof checkinTime_);
        checkinAttempts_ = 1;
      }
      request.lifetime = kLinkRequestLifetime;
      break;
    case kLinkRegistration:
      checkinOutstanding_ = false;
      // A registration replaces the whole queue; it is the only type that RunTimeout sends while
      // unregistered.
      queue_.clear();
      registration.city = id.city;
      registration.csid = id.csid;
      registration.account = id.account;
      registration.pin = pin_;
      bodyLength = EncodeLinkRegistration(registration, body, kLinkBodyMax);
      request.lifetime = kRegistrationLifetime;
      // 1 holds alarms until the send; ApplyResult sets 2 once sent, and HandleReply clears it on
      // the answer.
      regPending_ = 1;
      break;
    default:
      // Unknown types return before any sequence or id is used.
      return;
  }
  PutLinkHeader(request.packet, type, id.city, id.csid, id.account, packetSequence_,
                static_cast<std::uint16_t>(bodyLength));
  request.length = kLinkHeaderSize + bodyLength;
  // Ids only rise, so a copy taken for sending is matched to its queued request by id even after
  // the vector has shifted.
  request.id = nextId_++;
  // packetSequence_ rises for every type, alarmSequence_ only for alarms.
  packetSequence_ = NextLinkSequence(packetSequence_);
  queue_.push_back(request);
  linkEvent_.Set();
}

void OrvalinkCS::LinkThread(platform::StoppableThread::Control& control) {
  while (!control.StopRequested()) {
    const int woke = platform::WaitAny({&linkEvent_, &control.WakeEvent()}, timing_.turnMs);
    if (control.StopRequested()) break;
    // A queued request only wakes the thread; it goes out on the next
    // time-out, as every answer is handled right after its own exchange.
    if (woke == 0) {
      linkEvent_.Reset();
      continue;
    }
    RunTimeout();
  }
}

// The pointer it returns holds only until the queue next changes.
OrvalinkCS::LinkRequest* OrvalinkCS::FindLocked(std::uint64_t id) {
  for (LinkRequest& request : queue_) {
    if (request.id == id) return &request;
  }
  return nullptr;
}

void OrvalinkCS::RemoveLocked(std::uint64_t id) {
  std::erase_if(queue_, [id](const LinkRequest& r) { return r.id == id; });
}

void OrvalinkCS::RunCycleLocked(bool& sendCheckin) {
  // Counts down only while registered with supervision on and above 0; with the countdown at 1,
  // this cycle reaches 0 and asks for one check-in, then it stays at 0 until a reset.
  if (settings_.GetRegistered() == 1 && !settings_.GetSupvOpen().Off() && checkinCountdown_ != 0) {
    sendCheckin = --checkinCountdown_ == 0;
  }
  // Walks backwards, so erasing index i leaves the indices still to visit in place.
  for (std::size_t i = queue_.size(); i-- > 0;) {
    LinkRequest& request = queue_[i];
    // Delay and lifetime fall together, so a request with lifetime 1 is erased this cycle even
    // while it is delayed.
    if (request.delay > 0) --request.delay;
    if (request.lifetime > 0) --request.lifetime;
    if (request.lifetime != 0) continue;
    const std::uint16_t type = request.Type();
    queue_.erase(queue_.begin() + static_cast<long>(i));
    // An expired check-in or failure report frees the outstanding flag and restarts the countdown,
    // so the next check-in comes a full interval later.
    if (type == kLinkFailureReport || type == kLinkCheckin) {
      checkinOutstanding_ = false;
      ResetLinkSupervisionLocked();
    }
  }
}

void OrvalinkCS::RunTimeout() {
  if (configOnly_) return;
  bool sendCheckin = false;
  {
    std::lock_guard lock(queueLock_);
    // Ten time-outs make one cycle: with the default turnMs of 1000, ten seconds of waits that end
    // without an event.
    if (++timeouts_ >= kTimeoutsPerCycle) {
      timeouts_ = 0;
      RunCycleLocked(sendCheckin);
    }
  }
  if (sendCheckin) {
    // Called after queueLock_ is released, because SendCheckin reaches QueueLinkRequest, which
    // takes it.
    SendCheckin();
    Trace("OvLnk: Send Checkin to Orvalink.");
  }
  // The due requests, copied under the lock; each is sent without it.
  std::vector<LinkRequest> due;
  {
    // Read once for the whole pass.
    const bool registered = settings_.GetRegistered() == 1;
    std::lock_guard lock(queueLock_);
    for (LinkRequest& request : queue_) {
      if (request.delay != 0 || request.lifetime == 0) continue;
      switch (request.Type()) {
        case kLinkAlarm: {
          // Alarms wait while unregistered and while a registration is pending or sent; the
          // attempt word in the queued packet rises before each copy goes out, from 0 to 1 on the
          // first.
          if (!registered || regPending_ != 0) continue;
          std::uint8_t* attempt = request.packet + kLinkHeaderSize + kAlarmAttemptOffset;
          PutBE16(attempt, Raise(GetBE16(attempt), 1));
          break;
        }
        case kLinkFailureReport:
        case kLinkCheckin:
          if (!registered) continue;
          break;
        case kLinkRegistration:
          // A registration goes out whether or not the receiver is registered.
          break;
        default:
          Trace("OvLnk: Unknown Alarm to Orvalink.");
          continue;
      }
      // A copy, so the send needs no lock; its outcome goes back by id through ApplyResult.
      due.push_back(request);
    }
  }
  for (const LinkRequest& request : due) {
    {
      // A registration queued meanwhile freed the older requests.
      std::lock_guard lock(queueLock_);
      if (FindLocked(request.id) == nullptr) continue;
    }
    ProxyExchange exchange;
    const int result = IPSend(request, exchange);
    ApplyResult(request, result);
    // The answer is acted on only after ApplyResult has updated or removed the request.
    if (exchange.replied) HandleReply(exchange.reply);
  }
}

void OrvalinkCS::ApplyResult(const LinkRequest& sent, int result) {
  const std::uint16_t type = sent.Type();
  bool failureReport = false;
  {
    std::lock_guard lock(queueLock_);
    LinkRequest* request = FindLocked(sent.id);
    // A request freed meanwhile by a registration or an expiry is left alone.
    if (request == nullptr) return;
    switch (type) {
      case kLinkAlarm:
        if (result == 0) {
          Trace("OvLnk: IPSend 0001 to Orvalink success.");
          RemoveLocked(sent.id);
        } else {
          Trace("OvLnk: IPSend 0001 to Orvalink failed %d.", result);
          // A failed alarm waits one cycle but keeps its lifetime, so it is dropped once the
          // old-alarm time runs out.
          request->delay = 1;
        }
        break;
      case kLinkFailureReport:
        if (result == 0) {
          Trace("OvLnk: IPSend 0002 to Orvalink success.");
          // A delivered report ends the failed check-ins: the time and attempts clear and
          // supervision restarts.
          std::memset(checkinTime_, 0, sizeof checkinTime_);
          checkinAttempts_ = 0;
          ResetLinkSupervisionLocked();
          RemoveLocked(sent.id);
        } else {
          // The report's first body word is its attempt count; it rises in the queued packet on
          // each failure, and the lifetime is renewed so the report is retried until sent.
          std::uint8_t* attempts = request->packet + kLinkHeaderSize;
          PutBE16(attempts, Raise(GetBE16(attempts), 1));
          request->delay = 1;
          request->lifetime = kLinkRequestLifetime;
          Trace("OvLnk: IPSend 0002 to Orvalink failed %d.", result);
        }
        break;
      case kLinkCheckin:
        if (result == 0) {
          Trace("OvLnk: IPSend 0003 to Orvalink success.");
          checkinOutstanding_ = false;
          RemoveLocked(sent.id);
          // A check-in that needed retries is followed by a failure report: failed once and then
          // sent, attempts is 2, so a 0002 is queued after the lock is released.
          if (checkinAttempts_ > 1) {
            failureReport = true;
          } else {
            ResetLinkSupervisionLocked();
          }
        } else {
          Trace("OvLnk: IPSend 0003 to Orvalink failed %d.", result);
          checkinAttempts_ = Raise(checkinAttempts_, 2);
          // Only -1 and values below -2000 are kept as the error to report.
          if (result == -1 || result < -2000) lastCheckinError_ = result;
          request->delay = 1;
          request->lifetime = kLinkRequestLifetime;
        }
        break;
      case kLinkRegistration:
        if (result == 0) {
          Trace("OvLnk: IPSend 0004 to Orvalink success.");
          // 2 means sent with the answer awaited; the Reg Ack decides the outcome.
          regPending_ = 2;
          RemoveLocked(sent.id);
        } else {
          request->delay = 1;
          Trace("OvLnk: IPSend 0004 to Orvalink failed %d.", result);
        }
        break;
      default:
        break;
    }
  }
  if (failureReport) QueueLinkRequest(kLinkFailureReport, nullptr, 0);
}

int OrvalinkCS::IPSend(const LinkRequest& request, ProxyExchange& exchange) {
  return ConnectAndSend(kLinkPort, request.packet, request.length, exchange);
}

// One proxied exchange on a connection of its own: to the redirectors, or
// to the server "REDIROVER_" names.
int OrvalinkCS::ConnectAndSend(std::uint16_t port, const std::uint8_t* packet,
                               std::size_t length, ProxyExchange& exchange) {
  // By default the marker sends the exchange through the redirectors; a found REDIROVER_ key
  // replaces it with that server's address.
  std::uint32_t target = RedirectorMarker();
  if (settings_.GetRedirOverStatus() != 1) {
    const std::string server = settings_.GetRedirOver();
    // A value starting with a letter is looked up as a name; any other value must be a dotted IPv4
    // address, and a result of 0 fails the exchange with -1.
    if (!server.empty() && std::isalpha(static_cast<unsigned char>(server[0]))) {
      target = ResolveHostIPv4(server);
    } else {
      in_addr address{};
      target = inet_pton(AF_INET, server.c_str(), &address) == 1 ? address.s_addr : 0;
    }
    if (target == 0) return -1;
  }
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return -1;
  // Lingering on with a zero time makes the close reset the connection instead of waiting.
  const linger off{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  exchange.payload = packet;
  exchange.payloadLength = length;
  // StopLink sets cancel_, which ends the exchange through this descriptor.
  exchange.cancelFd = cancel_.Fd();
  const int result = ProxyConnect(socket, target, port, &exchange);
  GracefulCloseSocket(socket);
  return result;
}

// The block is the service's answer when it comes from the link port and
// names the primary city, id and account.
bool OrvalinkCS::CheckLinkHeader(const ProxyReplyBlock& block) const {
  // The words at offsets 2, 4 and 6 must match the current identity, so an answer given to another
  // identity is refused.
  if (block.port != kLinkPort || block.length < kLinkHeaderSize) return false;
  const ReceiverIdentity id = settings_.Identity();
  return GetBE16(block.payload + 2) == id.city && GetBE16(block.payload + 4) == id.csid &&
         GetBE16(block.payload + 6) == id.account;
}

void OrvalinkCS::HandleReply(const ProxyReplyBlock& block) {
  if (!CheckLinkHeader(block)) {
    Trace("OvLnk: ProcessIPMessage() IPmsg was not for us");
    return;
  }
  const std::size_t bodyLength = GetBE16(block.payload + 10);
  // The body length at offset 10 is checked against the bytes received before the body is read.
  if (kLinkHeaderSize + bodyLength > block.length) {
    Trace("OvLnk: answer body of %zu bytes refused, %u received", bodyLength,
          static_cast<unsigned>(block.length));
    return;
  }
  const std::uint8_t* body = block.payload + kLinkHeaderSize;
  switch (GetBE16(block.payload)) {
    case kLinkAlarmAck: {
      Trace("OvLnk: Alarm Ack from Orvalink");
      if (bodyLength < 4) return;
      std::lock_guard lock(queueLock_);
      for (LinkRequest& request : queue_) {
        if (request.Type() != kLinkAlarm ||
            GetBE16(request.packet + kLinkHeaderSize + 11) != GetBE16(body)) {
          continue;
        }
        // When the ack's fourth byte is below alarmWord_, the alarm waits 9 cycles; otherwise it
        // is done and supervision restarts.
        if (body[3] < alarmWord_) {
          request.delay = kAlarmAckRetryDelay;
        } else {
          ResetLinkSupervisionLocked();
          RemoveLocked(request.id);
        }
        break;
      }
      break;
    }
    case kLinkNotice:
      Trace("OvLnk: 8003 from Orvalink.");
      if (bodyLength >= 2 && GetBE16(body) == kNoticeVersion) {
        Trace("OvLnk: 8003-1B from Orvalink. Send Version Request.");
      } else if (bodyLength >= 2 && GetBE16(body) == kNoticeTest) {
        Trace("OvLnk: 8003-14 from Orvalink. Send Test Request.");
      }
      break;
    case kLinkRegistrationAck: {
      Trace("OvLnk: Reg Ack from Orvalink.");
      if (bodyLength < 2) return;
      const int result = GetBE16(body);
      {
        std::lock_guard lock(queueLock_);
        // An answer with no registration pending is ignored.
        if (regPending_ == 0) return;
        regPending_ = 0;
        if (result == 0) ResetLinkSupervisionLocked();
        regResult_ = result;
      }
      // Success queues the registration alarm; the flag is written whether it is 1 or 0.
      if (result == 0) SendRegistrationAlarm();
      settings_.StoreRegistered(result == 0 ? 1 : 0);
      std::function<void(int)> notify;
      {
        std::lock_guard lock(hooksLock_);
        notify = hooks_.registerResult;
      }
      // The hook is called with no lock held, after the flag is written.
      if (notify) notify(result);
      break;
    }
    default:
      Trace("OvLnk: Unknown message from Orvalink.");
      break;
  }
}
