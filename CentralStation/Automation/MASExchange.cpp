// The TCP automation server's handling of one client connection: the event
// loop, choosing, sending and resending alarms, the acknowledgements toward
// each alarm's source, and the poll.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CentralStation/Alarms/AlarmLogs.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/SourceAnswers.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Automation/MASSocket.h"
#include "CentralStation/Listeners/PCSHandler.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/HexText.h"
#include "foundation/TextBounds.h"
#include "foundation/Trace.h"
#include "platform/SocketWait.h"

namespace {

constexpr int kMaxSends = 10;         // one alarm goes out at most this often
constexpr int kPollCountdown = 10;    // ticks a poll may stay without ACK
constexpr std::size_t kAlarmAnswerRead = 128;
constexpr std::size_t kAlarmAnswerKept = 9;
constexpr std::size_t kPollAnswerRead = 10;
constexpr std::size_t kHexTraceChars = 50;
constexpr std::size_t kSourceByte = 34;
constexpr std::uint8_t kSourceCommunicator = 0xFE;
// How long the answer to a line is looked for before the server waits for it.
constexpr std::chrono::microseconds kAnswerSpin{80};

enum QueueStep { kStepNewAlarm, kStepRetry, kStepPollCountdown };

// What an exchange found out about its record: the client's port, the
// delivery result and the client's answer.
void CopyExchangeResults(const AlarmRec& from, AlarmRec& to) {
  to.automationPort = from.automationPort;
  to.automationState = from.automationState;
  std::memcpy(to.automationAnswer, from.automationAnswer, sizeof from.automationAnswer);
}

// A connection a queued record held leaves the listener's count of open
// connections when the exchange closes it.
void HeldConnectionClosed() {
  if (PCSProtocol* pcs = PCSProtocol::Instance()) pcs->Listeners().openConnections.fetch_sub(1);
}

const platform::Clock& LogClock() {
  return gpAlarmQueue != nullptr ? gpAlarmQueue->Clock() : platform::SystemClock();
}

// Waits up to waitMs by `clock` for the client's answer to the line `shown` and reads
// it into answer[kAlarmAnswerRead]. Returns the bytes read; 0 or less (with
// the delivery result -2 in `rec`) when the wait timed out, the client
// closed or the read failed.
ssize_t ReadLineAnswer(int client, int wakeFd, int waitMs, std::string_view shown, AlarmRec& rec,
                       std::uint8_t* answer, platform::SteadyClock& clock) {
  const int shownLength = static_cast<int>(std::min<std::size_t>(shown.size(), 50));
  if (!ReadableWithin(client, kAnswerSpin, clock) &&
      platform::WaitReady(client, POLLIN, wakeFd, platform::DeadlineAfter(waitMs, clock), clock) !=
          platform::WaitResult::kReady) {
    TracePrintf(0, "AutoIP: Xchange data Recv ACK error Timeout on %d", client);
    rec.automationState = kDeliveryNotSent;
    return -1;
  }
  const ssize_t got = ::recv(client, answer, kAlarmAnswerRead, MSG_DONTWAIT);
  if (got == 0) {
    TracePrintf(0, "AutoIP: Xchange <-- %.*s Recv ACK - Error. Auto IP closed connection.",
                shownLength, shown.data());
    rec.automationState = kDeliveryNotSent;
  } else if (got < 0) {
    TracePrintf(0, "AutoIP: Xchange <-- %.*s Recv ACK - Auto IP Connection Error. Error %lu",
                shownLength, shown.data(), static_cast<unsigned long>(errno));
    rec.automationState = kDeliveryNotSent;
  }
  return got;
}

}  // namespace

// A record copied out of the queue for one exchange. The communicator
// connection the queued record held moves into `held`, so the queue never
// sees it again and the exchange closes it exactly once.
struct MASProtocol::Work {
  AlarmRec rec;
  HeldConnection held;

  // Requires the queue lock.
  void TakeFrom(AlarmRec& queued) {
    rec = queued;
    rec.socket = -1;
    held.Take(queued.socket, queued.socket >= 0 ? HeldConnectionClosed : nullptr);
    queued.socket = -1;
  }
};

void MASProtocol::HandleRecvData() {
  supervisionEvent_.Set();
  StartSupervisionTimer();
  platform::Event* ackTimeout = hooks_.ackTimeoutEvent ? hooks_.ackTimeoutEvent : &neverSet_[0];
  platform::Event* newAlarm = hooks_.newAlarmEvent ? hooks_.newAlarmEvent : &neverSet_[1];
  platform::Event* tick = hooks_.tickEvent ? hooks_.tickEvent : &neverSet_[2];
  platform::Event* const events[6] = {&ackEvent_, ackTimeout, newAlarm,
                                      &cancelEvent_, &supervisionEvent_, tick};
  while (client_ >= 0 && !connectionStop_.load()) {
    int signalled = platform::WaitAny(events, platform::kInfinite);
    if (signalled < 0 || signalled > 5) {
      TracePrintf(0, "AutoIP: HandleRecvData Wait unknown event %d", signalled);
      connectionStop_.store(true);
      break;
    }
    // One pass in index order: an event signalled below the scan position
    // meanwhile is handled in the next pass.
    for (int position = 0; position <= 5 && signalled >= 0; ++position) {
      if (client_ < 0 || connectionStop_.load()) break;
      if (signalled != position) continue;
      HandleEvent(position);
      signalled = platform::WaitAny(events, 0);
    }
  }
  SettleAcked();
}

void MASProtocol::HandleEvent(int index) {
  // Only the ACK's own event goes on to the next line at once.
  if (index != 0) SettleAcked();
  switch (index) {
    case 0:
      // The sent alarm was answered with ACK (SendAlarmReport): the next
      // alarm may go, and its record is marked once that line is out.
      ackEvent_.Reset();
      if (hooks_.stopAckTimer) hooks_.stopAckTimer();
      StartSupervisionTimer();
      GetNextAlarm2();
      break;
    case 1:
      if (hooks_.ackTimeoutEvent) hooks_.ackTimeoutEvent->Reset();
      ServiceAlarmQueue(kStepRetry);
      break;
    case 2:
      if (hooks_.newAlarmEvent) hooks_.newAlarmEvent->Reset();
      ServiceAlarmQueue(kStepNewAlarm);
      break;
    case 3:
      connectionStop_.store(true);
      TracePrintf(0, "AutoIP: HRD Cancel Current Session");
      CloseClient();
      StopSupervisionTimer();
      break;
    case 4:
      supervisionEvent_.Reset();
      StopSupervisionTimer();
      if (pollPending_ || pendingAck_) break;
      pollPending_ = true;
      pollCountdown_ = kPollCountdown;
      if (SendAutomationSupervision() && !pollPending_) GetNextAlarm2();
      if (client_ >= 0) StartSupervisionTimer();
      break;
    case 5:
      // The dispatcher sets this copy once per tick; resetting it here
      // makes each tick count once.
      if (hooks_.tickEvent) hooks_.tickEvent->Reset();
      ServiceAlarmQueue(kStepPollCountdown);
      break;
    default:
      break;
  }
}

void MASProtocol::ServiceAlarmQueue(int kind) {
  switch (kind) {
    case kStepNewAlarm:
      GetNextAlarm2();
      break;
    case kStepRetry:
      if (!pendingAck_) {
        TracePrintf(0, "AutoIP: ServiceAlarmQueue No Pending Alarm ACK");
        break;
      }
      if (retryCounter_ > 0) --retryCounter_;
      if (retryCounter_ == 0) {
        TracePrintf(0, "AutoIP: ServiceAlarmQueue Pending Alarm Failed, max retries");
        CloseClient();
        SetMASConnectStatus(-1);
        pendingAck_ = false;
      } else {
        TracePrintf(0, "AutoIP: ServiceAlarmQueue ReSend Pending Alarm Report %d", retryCounter_);
        ResendPendingReport();
      }
      break;
    case kStepPollCountdown:
      if (!pollPending_) break;
      if (pollCountdown_ > 0) --pollCountdown_;
      if (pollCountdown_ == 0) {
        TracePrintf(0, "AutoIP: ServiceAlarmQueue Pending Poll Failed, max retries");
        CloseClient();
        SetMASConnectStatus(-1);
      }
      if (client_ >= 0 && !pendingAck_ && SendAutomationSupervision() && !pollPending_) {
        GetNextAlarm2();
      }
      break;
    default:
      break;
  }
}

void MASProtocol::GetNextAlarm2() {
  if (pendingAck_) {
    TracePrintf(0, "AutoIP: GetNextAlarm-waiting on pending ACK");
    return;
  }
  // Alarms go out only to a client that answered its poll with ACK.
  if (client_ < 0 || pollPending_) {
    SettleAcked();
    return;
  }
  AlarmQueue* queue = gpAlarmQueue;
  Work work;
  bool chosen = false;
  bool resend = false;
  if (queue != nullptr) {
    AlarmQueueLock lock(*queue);
    std::vector<AlarmRecPtr>& records = lock.Records();
    int backlog = 0;
    // The acknowledged record not yet marked is not sent again.
    const std::uint64_t acked = acked_ ? acked_->id : 0;
    for (std::size_t i = lock.FirstNotDelivered(); i < records.size(); ++i) {
      AlarmRec& rec = *records[i];
      if ((rec.flags & kAlarmDelivered) || rec.id == acked) continue;
      if (hooks_.isAlarmReadyToSend && !hooks_.isAlarmReadyToSend(rec)) continue;
      resend = (rec.flags & kAlarmPending) != 0;
      rec.flags |= kAlarmPending;
      work.TakeFrom(rec);
      backlog = static_cast<int>(records.size() - i);
      chosen = true;
      break;
    }
    queue->SetUnsentCount(backlog);
    if (!chosen) Settle(lock);
  }
  TellSource();
  if (!chosen) {
    TracePrintf(0, "AutoIP: GetNextAlarm-nothing to send to automation");
    return;
  }
  if (ShowMetric) queue->Metrics().sent.fetch_add(1);
  TracePrintf(0, "AutoIP: GetNextAlarm-Found un-acked alarm");
  pendingAck_ = true;
  pendingId_ = work.rec.id;
  retryCounter_ = kMaxSends;
  const int result = SendAlarmReport(work, resend);
  if (!(result & kXchangeAck)) {
    TracePrintf(0, "AutoIP: GetNextAlarm-Start Automation Retry Timer");
    if (hooks_.startAckTimer) hooks_.startAckTimer();
  }
}

int MASProtocol::SendAlarmReport(Work& work, bool resend) {
  const int result = XchangeData(work.rec, work.held);
  SettleAcked();  // when the exchange ended before its line went out
  if (result & kXchangeAck) {
    // The exchange's results and the ACK go to the queued record in one
    // hold of the queue lock, once the next line is out (Settle).
    pendingAck_ = false;
    retryCounter_ = 0;
    if (gpAlarmQueue != nullptr) {
      acked_ = work.rec;
    } else {
      TracePrintf(0, "AutoIP: MarkPendingACKReceived - No Alarms on Queue");
    }
  } else if (gpAlarmQueue != nullptr) {
    AlarmQueueLock lock(*gpAlarmQueue);
    WriteBack(lock, work.rec);
  }
  if (LogAlarms) {
    LogAlarmsOut(work.rec, resend ? kAlarmOutRetried : kAlarmOutSent, LogClock());
  } else if (resend) {
    LogAlarmRetry(work.rec, LogClock());
  }
  if (resend && ShowMetric && gpAlarmQueue != nullptr) {
    gpAlarmQueue->Metrics().retried.fetch_add(1);
  }
  if (result & kXchangeAck) {
    TracePrintf(0, "AutoIP: SendAlarmReport-message sent to automation OK");
    ackEvent_.Set();
  } else {
    TracePrintf(0, "AutoIP: SendAlarmReport-Error sending message to automation");
  }
  return result;
}

void MASProtocol::Settle(AlarmQueueLock& lock) {
  if (!acked_) return;
  WriteBack(lock, *acked_);
  if (!MarkPendingACKReceived(lock, acked_->id, pendingAck_ ? pendingId_ : 0)) {
    TracePrintf(0, "AutoIP: ServiceAlarmQueue() recvd ACK but no pending alarm exists.");
  }
  acked_.reset();
}

void MASProtocol::SettleAcked() {
  if (!acked_) return;
  if (gpAlarmQueue == nullptr) {
    acked_.reset();
    return;
  }
  {
    AlarmQueueLock lock(*gpAlarmQueue);
    Settle(lock);
  }
  TellSource();
}

void MASProtocol::WriteBack(AlarmQueueLock& lock, const AlarmRec& rec) {
  if (AlarmRec* queued = lock.Queued(rec.id)) CopyExchangeResults(rec, *queued);
}

bool MASProtocol::KeepAckedOnDisk(const AlarmRec& rec) {
  AlarmQueue* queue = gpAlarmQueue;
  if (queue == nullptr) return false;
  JournalTicket kept;
  {
    AlarmQueueLock lock(*queue);
    const AlarmRec* queued = lock.Queued(rec.id);
    if (queued == nullptr) return false;  // dropped meanwhile
    // The record as its mark (MarkPendingACKReceived) will leave it.
    AlarmRec marked = *queued;
    CopyExchangeResults(rec, marked);
    marked.flags = static_cast<std::uint16_t>((marked.flags & ~kAlarmPending) | kAlarmDelivered |
                                              kAlarmAcknowledged);
    kept = lock.KeepOnDisk(marked);
  }
  return kept.Wait();
}

int MASProtocol::XchangeData(AlarmRec& rec, HeldConnection& held) {
  const int client = client_;
  const int waitMs = socketWaitMs_.load();
  const std::string portText = GetMASConnectionPort();
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  if (portText.empty() || *end != '\0') {
    TracePrintf(0, "AutoIP: Xchange Invalid AutoIP Port.");
    rec.automationState = kDeliveryNotSent;
    return 0;
  }
  rec.automationPort = static_cast<std::int32_t>(port);

  const std::string_view text =
      CutUtf8(std::string_view(rec.automationText, strnlen(rec.automationText, sizeof rec.automationText)),
              kAutomationLineText);
  std::string line = "\n";
  line.append(text);
  line.push_back('\r');
  const char* shown = text.data();
  const int shownLength = static_cast<int>(text.size());
  SendTraces traces;
  traces.retrying = [&](int error) {
    TracePrintf(0, "AutoIP: --> %.*s Send Alarm to Auto IP Failed, Error: %d, socket:%d Retrying",
                std::min(shownLength, 50), shown, error, client);
  };
  traces.partial = [&](int sent, int total) {
    TracePrintf(0, "AutoIP: --> %.*s Sent Alarm Bytes %d of %d to Auto IP: socket:%d",
                std::min(shownLength, 50), shown, sent, total, client);
  };
  int error = 0;
  const SendResult sent =
      SendInAttempts(client, reinterpret_cast<const std::uint8_t*>(line.data()),
                     static_cast<int>(line.size()), waitMs, wake_.Fd(), error, traces,
                     steadyClock_);
  if (sent != SendResult::kDone) {
    TracePrintf(0, "AutoIP: --> %.*s Send Alarm to Auto IP Failed, Error: %d, socket:%d No Retry.",
                std::min(shownLength, 50), shown, sent == SendResult::kFailed ? error : ETIMEDOUT,
                client);
    rec.automationState = kDeliveryNotSent;
  }
  // The alarm acknowledged before this one is marked while the client
  // reads this line.
  SettleAcked();

  std::memset(rec.automationAnswer, 0, sizeof rec.automationAnswer);
  std::uint8_t answer[kAlarmAnswerRead];
  // Only a line written whole counts as sent: an answer after any other
  // would be a late one to an earlier line. Without an answer the
  // connection is closed below, since it may hold part of the line, and
  // the next client gets the line again whole.
  const ssize_t got =
      sent == SendResult::kDone ? ReadLineAnswer(client, wake_.Fd(), waitMs, text, rec, answer,
                                                 steadyClock_)
                                : -1;

  int result = 0;
  if (got > 0) {
    char hex[2 * kAlarmAnswerRead + 1];
    BytesToHexText(answer, static_cast<std::size_t>(got), hex, sizeof hex);
    std::string shownHex(hex);
    if (shownHex.size() > kHexTraceChars) shownHex = shownHex.substr(0, kHexTraceChars) + "...";
    TracePrintf(0, "AutoIP: Xchange <-- %d Recvd: %s", static_cast<int>(got), shownHex.c_str());
    std::memcpy(rec.automationAnswer, answer,
                std::min<std::size_t>(static_cast<std::size_t>(got), kAlarmAnswerKept));
    result |= kXchangeAnswer;
    switch (answer[0]) {
      case kAutomationACK:
        TracePrintf(0, "AutoIP: Xchange Recvd ACK");
        result |= kXchangeAck;
        break;
      case kAutomationPollRequest:
        TracePrintf(0, "AutoIP: Xchange Recvd Poll Request");
        supervisionEvent_.Set();
        break;
      case kAutomationNAK:
        TracePrintf(0, "AutoIP: Xchange Recvd NAK");
        break;
      default:
        TracePrintf(0, "AutoIP: Xchange Recvd unexpected value");
        break;
    }
    // A client that answers is up, whether its first answer is to a poll
    // or, with alarms queued before it came, to a line.
    if (!connected_.exchange(true)) AlarmPortRestored();
  }
  NotifyTraffic(line, rec.automationAnswer[0], (result & kXchangeAnswer) != 0);

  if (!(result & kXchangeAnswer)) {
    TracePrintf(0, "AutoIP: XchangeData - Closing socket %d", client);
    CloseClient();
    SetMASConnectStatus(-1);
  } else if (!(result & kXchangeAck)) {
    rec.automationState = kDeliveryNotAcked;
  }

  const bool relay = AutoAckMode() == 1 && held.Holds() && rec.body[kSourceByte] == kSourceCommunicator;
  if (result & kXchangeAck) {
    result |= kXchangeRelayOk;
    rec.automationState = kDeliveryDone;
    if (relay) RelayToCommunicator(rec, held, result);
  }
  // The held connection is closed after the first exchange whatever its
  // outcome: a resend never relays.
  if (held.Holds()) {
    if (rec.ackExtra & kAckExtraResetConnection) {
      held.CloseAtOnce();
    } else {
      held.Close();
    }
  }
  return result;
}

void MASProtocol::RelayToCommunicator(AlarmRec& rec, HeldConnection& held, int& result) {
  const int device = held.Get();
  // The communicator is told only what a crash cannot take back: without
  // its alarm, acknowledged, on disk it gets no reply and sends the alarm
  // again, while this one stays delivered.
  if (!KeepAckedOnDisk(rec)) {
    TracePrintf(0, "AutoIP: Alarm not kept on disk, no ACK sent to device on %d", device);
    rec.automationState = kDeliveryAckFailed;
    result &= ~kXchangeRelayOk;
    return;
  }
  if (rec.ackExtra & kAckExtraResetConnection) {
    linger abortive{1, 0};
    ::setsockopt(device, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    TracePrintf(0, "AutoIP: ACK has voice, set socket %d opt", device);
  }
  const int length = std::clamp<int>(rec.rawLength, 0, static_cast<int>(kRawMessageSize));
  int error = 0;
  const SendResult sent = SendInAttempts(device, rec.rawMessage, length, socketWaitMs_.load(),
                                         wake_.Fd(), error, SendTraces{}, steadyClock_);
  if (sent != SendResult::kDone) {
    TracePrintf(0, sent == SendResult::kNotWritable
                       ? "AutoIP: Device connection Lost - Send ACK to device FAILED"
                       : "AutoIP: <--Send ACK to device FAILED on %d",
                device);
    rec.automationState = kDeliveryAckFailed;
    result &= ~kXchangeRelayOk;
    return;
  }
  TracePrintf(0, "AutoIP: Xchange <--Send ACK to device SUCCESS on %d", device);
  rec.automationState = kDeliveryDone;
  std::uint8_t discard[kAlarmAnswerRead];
  [[maybe_unused]] const ssize_t n = ::recv(device, discard, sizeof discard, MSG_DONTWAIT);
  if (rec.ackExtra & kAckExtraVoiceEvent) {
    TracePrintf(0, "AutoIP: Xchange Generate voice event.");
    std::uint8_t mac[6] = {};
    MACTextToBytes(rec.macText, mac);
    if (hooks_.generateVoiceEvent) hooks_.generateVoiceEvent(rec.body, mac);
  }
}

void MASProtocol::ResendPendingReport() {
  Work work;
  bool found = false;
  if (gpAlarmQueue != nullptr) {
    AlarmQueueLock lock(*gpAlarmQueue);
    for (AlarmRecPtr& rec : lock.Records()) {
      if (!(rec->flags & kAlarmPending)) continue;
      work.TakeFrom(*rec);
      found = true;
      break;
    }
  }
  if (found) {
    TracePrintf(0, "AutoIP: ResendPendingReport Pending Alarm for resend found");
    SendAlarmReport(work, true);
    if (hooks_.startAckTimer) hooks_.startAckTimer();
    return;
  }
  TracePrintf(0, "AutoIP: ResendPendingReport No Pending Alarm for resend found");
  if (hooks_.stopAckTimer) hooks_.stopAckTimer();
  pendingAck_ = false;
  retryCounter_ = 0;
  StartSupervisionTimer();
  GetNextAlarm2();
}

bool MASProtocol::MarkPendingACKReceived(AlarmQueueLock& lock, std::uint64_t id,
                                         std::uint64_t inFlight) {
  std::vector<AlarmRecPtr>& records = lock.Records();
  // The record this server sent is found by its id without a walk; only a
  // pending mark that is not its own is looked for from the oldest on.
  std::size_t at = lock.FirstFrom(id);
  if (at == records.size() || records[at]->id != id || !(records[at]->flags & kAlarmPending)) {
    at = 0;
  }
  for (; at < records.size(); ++at) {
    AlarmRec& rec = *records[at];
    if (!(rec.flags & kAlarmPending) || rec.id == inFlight) continue;
    rec.flags = static_cast<std::uint16_t>(rec.flags & ~kAlarmPending);
    // A failed relay to the communicator stays recorded: the alarm still
    // counts as delivered.
    if (rec.automationState != kDeliveryAckFailed) rec.automationState = kDeliveryDone;
    rec.flags |= kAlarmDelivered | kAlarmAcknowledged;
    const std::uint16_t typeBefore = BodyWord(rec, kBodyTypeOffset);
    const bool toService = OwesServiceAnswer(rec);
    if (toService) {
      SetServiceAnswerForm(rec, kServiceAnswerDelivered);
      toTell_ = SourceAck{TakeServiceAnswer(rec), typeBefore, true};
    } else if (OwesSharedRowUpdate(rec, typeBefore)) {
      toTell_ = SourceAck{rec, typeBefore, false};
      toTell_->rec.socket = -1;
    }
    lock.Keep(rec);
    return true;
  }
  TracePrintf(0, records.empty() ? "AutoIP: MarkPendingACKReceived - No Alarms on Queue"
                                 : "AutoIP: MarkPendingACKReceived - Pending Alarm not found on Queue");
  return false;
}

void MASProtocol::TellSource() {
  if (!toTell_) return;
  SourceAck told = std::move(*toTell_);
  toTell_.reset();
  AlarmRec& rec = told.rec;
  bool sent = false;
  if (told.toService) {
    sent = hooks_.sendCSAlarmAck && hooks_.sendCSAlarmAck(rec) == 0;
    if (sent) {
      rec.flags |= kAlarmLocal | kAlarmComplete;
      TracePrintf(0, "AutoIP: <--Send ACK to Orvalink Success");
    } else {
      TracePrintf(0, "AutoIP: <--Send ACK to Orvalink FAILED");
    }
  }
  UpdateSharedRowOnAck(rec, told.typeBefore);
  if (gpAlarmQueue == nullptr) return;
  AlarmQueueLock lock(*gpAlarmQueue);
  AlarmRec* queued = lock.Queued(rec.id);
  if (queued == nullptr) return;  // it left the queue meanwhile
  if (told.toService) {
    SettleServiceAnswer(*queued, sent);
    if (!sent) queued->automationState = kDeliveryAckFailed;
  }
  queued->flags |= rec.flags & (kAlarmComplete | kAlarmSaved);
  lock.Keep(*queued);
}

bool MASProtocol::SendAutomationSupervision() {
  if (SendPoll()) return true;
  CloseClient();
  SetMASConnectStatus(-1);
  return false;
}

bool MASProtocol::SendPoll() {
  const int client = client_;
  const std::string_view poll(kAutomationPoll);
  TracePrintf(0, "AutoIP:  -->Send Poll: %.80s on sock %d", kAutomationPoll, client);
  std::uint8_t answer[kPollAnswerRead] = {};
  bool ok = false;
  const ssize_t n = ::send(client, poll.data(), poll.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n != static_cast<ssize_t>(poll.size())) {
    const unsigned long err = n < 0 ? static_cast<unsigned long>(errno) : 0;
    if (err == ECONNRESET) {
      TracePrintf(0, "AutoIP: SendPoll Error  %lu - Lost Connection!", err);
    } else if (err == ENOTCONN) {
      TracePrintf(0, "AutoIP: SendPoll Error  %lu - Network Error!", err);
    } else {
      TracePrintf(0, "AutoIP: SendPoll Error! %lu", err);
    }
  } else if (platform::WaitReady(client, POLLIN, wake_.Fd(),
                                 platform::DeadlineAfter(socketWaitMs_.load(), steadyClock_),
                                 steadyClock_) !=
             platform::WaitResult::kReady) {
    TracePrintf(0, "AutoIP: SendPoll Error Recv ACK! Timeout on %d", client);
  } else {
    const ssize_t got = ::recv(client, answer, sizeof answer, MSG_DONTWAIT);
    if (got == 0) {
      TracePrintf(0, "AutoIP: Error! Poll Response Recv zero bytes. Auto IP closed connection. %d",
                  client);
    } else if (got > 0) {
      ok = true;
      TracePrintf(0, "AutoIP: <--Poll Resp Recvd: %.80s on %d", std::to_string(answer[0]).c_str(),
                  client);
      switch (answer[0]) {
        case kAutomationACK:
          pollPending_ = false;
          pollCountdown_ = 0;
          TracePrintf(0, "AutoIP: Send Poll Recvd ACK");
          break;
        case kAutomationPollRequest:
          TracePrintf(0, "AutoIP: Send Poll Recvd Poll Request");
          break;
        case kAutomationNAK:
          TracePrintf(0, "AutoIP: Send Poll Recvd NAK");
          break;
        default:
          TracePrintf(0, "AutoIP: Send Poll Recvd unexpected value");
          break;
      }
      SetMASConnectStatus(client);
    }
  }
  NotifyTraffic(poll, answer[0], ok);
  return ok;
}
