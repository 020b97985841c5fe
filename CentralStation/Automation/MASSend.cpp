// The TCP automation server's sending of alarms: choosing the next one
// under the queue lock, one exchange a line on a copy of the record (the
// line out, the client's answer in), the relay of a held communicator
// reply, and the resend of the pending alarm.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CentralStation/Alarms/AlarmLogs.h"
#include "CentralStation/Alarms/AlarmQueue.h"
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
constexpr std::size_t kAlarmAnswerRead = 128;
constexpr std::size_t kAlarmAnswerKept = 9;
constexpr std::size_t kHexTraceChars = 50;
constexpr std::size_t kSourceByte = 34;
constexpr std::uint8_t kSourceCommunicator = 0xFE;
// How long the answer to a line is looked for before the server waits for it.
constexpr std::chrono::microseconds kAnswerSpin{80};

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
  if (!SendAlarmReport(work, resend).acked) {
    TracePrintf(0, "AutoIP: GetNextAlarm-Start Automation Retry Timer");
    if (hooks_.startAckTimer) hooks_.startAckTimer();
  }
}

MASProtocol::ExchangeOutcome MASProtocol::SendAlarmReport(Work& work, bool resend) {
  const ExchangeOutcome outcome = XchangeData(work.rec, work.held);
  SettleAcked();  // when the exchange ended before its line went out
  if (outcome.acked) {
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
  if (outcome.acked) {
    TracePrintf(0, "AutoIP: SendAlarmReport-message sent to automation OK");
    ackEvent_.Set();
  } else {
    TracePrintf(0, "AutoIP: SendAlarmReport-Error sending message to automation");
  }
  return outcome;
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

MASProtocol::ExchangeOutcome MASProtocol::XchangeData(AlarmRec& rec, HeldConnection& held) {
  if (!TakeClientPort(rec)) return {};
  const std::string_view text =
      CutUtf8(std::string_view(rec.automationText, strnlen(rec.automationText, sizeof rec.automationText)),
              kAutomationLineText);
  const bool sent = SendAlarmLine(text, rec);
  // The alarm acknowledged before this one is marked, and its source told,
  // while the client reads this line: in a stream the line is out before
  // the queue lock is taken for the last one's ACK.
  SettleAcked();
  const ExchangeOutcome outcome = ReadAlarmAnswer(sent, text, rec);
  FinishHeldConnection(outcome, rec, held);
  return outcome;
}

bool MASProtocol::TakeClientPort(AlarmRec& rec) {
  const std::string portText = GetMASConnectionPort();
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  if (portText.empty() || *end != '\0') {
    TracePrintf(0, "AutoIP: Xchange Invalid AutoIP Port.");
    rec.automationState = kDeliveryNotSent;
    return false;
  }
  rec.automationPort = static_cast<std::int32_t>(port);
  return true;
}

bool MASProtocol::SendAlarmLine(std::string_view text, AlarmRec& rec) {
  const int client = client_;
  std::string line = "\n";
  line.append(text);
  line.push_back('\r');
  const int shownLength = static_cast<int>(std::min<std::size_t>(text.size(), 50));
  SendTraces traces;
  traces.retrying = [&](int error) {
    TracePrintf(0, "AutoIP: --> %.*s Send Alarm to Auto IP Failed, Error: %d, socket:%d Retrying",
                shownLength, text.data(), error, client);
  };
  traces.partial = [&](int sent, int total) {
    TracePrintf(0, "AutoIP: --> %.*s Sent Alarm Bytes %d of %d to Auto IP: socket:%d",
                shownLength, text.data(), sent, total, client);
  };
  int error = 0;
  const SendResult sent =
      SendInAttempts(client, reinterpret_cast<const std::uint8_t*>(line.data()),
                     static_cast<int>(line.size()), socketWaitMs_.load(), wake_.Fd(), error, traces,
                     steadyClock_);
  if (sent == SendResult::kDone) return true;
  TracePrintf(0, "AutoIP: --> %.*s Send Alarm to Auto IP Failed, Error: %d, socket:%d No Retry.",
              shownLength, text.data(), sent == SendResult::kFailed ? error : ETIMEDOUT, client);
  rec.automationState = kDeliveryNotSent;
  return false;
}

MASProtocol::ExchangeOutcome MASProtocol::ReadAlarmAnswer(bool sent, std::string_view text,
                                                          AlarmRec& rec) {
  const int client = client_;
  std::memset(rec.automationAnswer, 0, sizeof rec.automationAnswer);
  std::uint8_t answer[kAlarmAnswerRead];
  // Only a line written whole counts as sent: an answer after any other
  // would be a late one to an earlier line. Without an answer the
  // connection is closed below, since it may hold part of the line, and
  // the next client gets the line again whole.
  const ssize_t got = sent ? ReadLineAnswer(client, wake_.Fd(), socketWaitMs_.load(), text, rec,
                                            answer, steadyClock_)
                           : -1;
  ExchangeOutcome outcome;
  if (got > 0) outcome = JudgeAnswer(answer, static_cast<std::size_t>(got), rec);
  NotifyTraffic(text, rec.automationAnswer[0], outcome.answered);
  if (!outcome.answered) {
    TracePrintf(0, "AutoIP: XchangeData - Closing socket %d", client);
    CloseClient();
    SetMASConnectStatus(-1);
  } else if (!outcome.acked) {
    rec.automationState = kDeliveryNotAcked;
  }
  return outcome;
}

MASProtocol::ExchangeOutcome MASProtocol::JudgeAnswer(const std::uint8_t* answer, std::size_t got,
                                                      AlarmRec& rec) {
  char hex[2 * kAlarmAnswerRead + 1];
  BytesToHexText(answer, got, hex, sizeof hex);
  std::string shownHex(hex);
  if (shownHex.size() > kHexTraceChars) shownHex = shownHex.substr(0, kHexTraceChars) + "...";
  TracePrintf(0, "AutoIP: Xchange <-- %d Recvd: %s", static_cast<int>(got), shownHex.c_str());
  std::memcpy(rec.automationAnswer, answer, std::min(got, kAlarmAnswerKept));
  ExchangeOutcome outcome;
  outcome.answered = true;
  switch (answer[0]) {
    case kAutomationACK:
      TracePrintf(0, "AutoIP: Xchange Recvd ACK");
      outcome.acked = true;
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
  return outcome;
}

void MASProtocol::FinishHeldConnection(const ExchangeOutcome& outcome, AlarmRec& rec,
                                       HeldConnection& held) {
  const bool relay = AutoAckMode() == 1 && held.Holds() && rec.body[kSourceByte] == kSourceCommunicator;
  if (outcome.acked) {
    rec.automationState = kDeliveryDone;
    if (relay) RelayToCommunicator(rec, held);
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
}

void MASProtocol::RelayToCommunicator(AlarmRec& rec, HeldConnection& held) {
  const int device = held.Get();
  // The communicator is told only what a crash cannot take back: without
  // its alarm, acknowledged, on disk it gets no reply and sends the alarm
  // again, while this one stays delivered.
  if (!KeepAckedOnDisk(rec)) {
    TracePrintf(0, "AutoIP: Alarm not kept on disk, no ACK sent to device on %d", device);
    rec.automationState = kDeliveryAckFailed;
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
