/*
 * Sends the queue's alarms to the automation one at a time and settles each by the automation's
 * replies. SendNextAlarm marks the first undelivered ready record pending, writes its text to the
 * serial port and starts the ACK timer. ServiceAlarmQueue then resends, fails or settles that
 * record, driven by replies, the timer, ACKs and port-status ticks. Answers owed to the network
 * service are taken under the queue lock and sent through the hooks without it. The record is then
 * found again by id and settled only if it is still queued. portStatus_ is an atomic shared by the
 * reply handler and the ticks, and the ACK timer id is guarded by ackTimerLock_.
 */
#include "CentralStation/Dispatcher/AutomationSending.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CentralStation/Alarms/AlarmLogs.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/SourceAnswers.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Automation/SerialAutomationPort.h"
#include "CentralStation/Dispatcher/DelayedAlarms.h"
#include "CentralStation/Dispatcher/DispatcherSettings.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/Trace.h"

AutomationSending::AutomationSending(AlarmQueue& queue, const DispatcherSettings& settings,
                                     platform::TimerQueue& timers,
                                     std::shared_ptr<platform::Event> replyEvent,
                                     AutomationSendingHooks hooks)
    : queue_(queue),
      settings_(settings),
      timers_(timers),
      replyEvent_(std::move(replyEvent)),
      hooks_(std::move(hooks)) {}

void AutomationSending::StartAutomationOutput() {
  const int mode = settings_.GetAutomationMode();
  if (mode == kAutomationIP && gpMASProtocol != nullptr) gpMASProtocol->ServerStartup();
  // A successful open only lifts a failed status to opened; an alive status is left as it is.
  if (mode == kAutomationSerial) {
    if (OpenSerialPort(settings_.GetBaudRate(), settings_.GetCommPort(), replyEvent_) != 0) {
      portStatus_.store(kPortFailed);
    } else if (portStatus_.load() == kPortFailed) {
      portStatus_.store(kPortOpened);
    }
  }
}

void AutomationSending::StopAutomationOutput() {
  if (gpMASProtocol != nullptr) gpMASProtocol->ServerStop();
  CloseSerialPort();
  // Marked failed, so the next ACK read from the automation counts as a restore in
  // HandleAutomationReply.
  portStatus_.store(kPortFailed);
}

void AutomationSending::ReopenSerialPort(int baud) {
  CloseSerialPort();
  const bool opened = OpenSerialPort(baud, settings_.GetCommPort(), replyEvent_) == 0;
  portStatus_.store(opened ? kPortOpened : kPortFailed);
}

void AutomationSending::StartAckTimer() {
  const int ms = settings_.GetAckTimeoutMs();
  // Any running timer is cancelled first, so at most one ACK timer is ever held in ackTimer_.
  StopAckTimer();
  std::lock_guard lock(ackTimerLock_);
  ackTimer_ = timers_.Create(ms, 0, [this] { AckTimerCallback(); });
}

void AutomationSending::StopAckTimer() {
  platform::TimerQueue::TimerId id = 0;
  {
    std::lock_guard lock(ackTimerLock_);
    // The id is taken out under the lock and cancelled without it; a second call finds 0 and
    // cancels nothing.
    std::swap(id, ackTimer_);
  }
  if (id != 0) timers_.Cancel(id);
}

void AutomationSending::AckTimerCallback() {
  {
    std::lock_guard lock(ackTimerLock_);
    // Cleared before the hook runs, so a later StopAckTimer does not cancel a timer that already
    // fired.
    ackTimer_ = 0;
  }
  hooks_.ackTimedOut();
}

void AutomationSending::ServiceAlarmQueue(QueueService reason) {
  switch (reason) {
    case QueueService::MSGRX:
      SendNextAlarm();
      break;
    case QueueService::TIMED: {
      if (!queue_.IsPending()) return;
      // The resend counter starts at kSerialSendAttempts and drops by one per timeout. With a
      // counter of 3, the first timeout leaves 2 and resends, the second leaves 1 and resends, and
      // the third leaves 0 and fails the record.
      int left = queue_.ResendCounter();
      if (left != 0) queue_.SetResendCounter(--left);
      if (left != 0) {
        TracePrintf(0, "CenSta: ServiceAlarmQueue TIMED ReSend Pending Alarm Report");
        ResendPendingAlarm();
      } else {
        // Undelivered records owed a service answer are answered as failed, and the port is marked
        // failed until the automation ACKs again.
        FailPendingAlarms(false);
        TracePrintf(0, "CenSta: ServiceAlarmQueue TIMED Pending Alarm Failed");
        queue_.SetPending(false);
        portStatus_.store(kPortFailed);
      }
      break;
    }
    case QueueService::ACKED:
      if (HandleSerialAck()) StopAckTimer();
      SendNextAlarm();
      break;
    case QueueService::PORTSTATUS: {
      int status = portStatus_.load();
      // Each tick lowers the status by one. Reaching kPortFailed fails the pending alarm as a
      // timeout would and also zeroes the resend counter.
      if (status != kPortFailed) {
        portStatus_.store(--status);
        if (status == kPortFailed) {
          FailPendingAlarms(false);
          queue_.SetPending(false);
          queue_.SetResendCounter(0);
        }
      }
      // While nothing is pending and the status is below kPortOpened, a poll is sent to draw a
      // reply.
      if (!queue_.IsPending() && status < kPortOpened) SendSerialPoll();
      break;
    }
  }
}

void AutomationSending::HandleAutomationReply() {
  if (settings_.GetAutomationMode() != kAutomationSerial) return;
  // Zero-filled, so a read that delivers nothing leaves a first byte of 0, which matches neither
  // reply kind.
  char reply[kSerialReplySize] = {};
  ReadSerialReply(reply);
  const auto first = static_cast<std::uint8_t>(reply[0]);
  if (first == kAutomationACK) {
    if (portStatus_.load() == kPortFailed) {
      // Alive first, so that the restored port is ready for the next alarm.
      portStatus_.store(kPortAlive);
      // A restore does not service a pending record; AutomationPortRestored goes on to send the
      // next alarm in serial mode.
      AutomationPortRestored();
    } else {
      portStatus_.store(kPortAlive);
      if (queue_.IsPending()) {
        ServiceAlarmQueue(QueueService::ACKED);
      } else {
        SendNextAlarm();
      }
    }
  } else if (first == kAutomationPollRequest) {
    SendSerialPoll();
    portStatus_.store(kPortAlive);
  }
}

void AutomationSending::SendNextAlarm() {
  // In manual mode nothing goes to the automation; the first record still
  // owed to the network service is acknowledged to it as delivered, one a
  // call.
  if (hooks_.inManualMode()) {
    AnswerFirstOwedAsDelivered();
    return;
  }
  if (queue_.IsPending()) return;
  AlarmQueueLock lock(queue_);
  std::vector<AlarmRecPtr>& records = lock.Records();
  // The scan starts at the first undelivered position. With 10 records and the first ready one at
  // index 7, the unsent count becomes 3; if none is ready, it becomes 0.
  for (std::size_t i = lock.FirstNotDelivered(); i < records.size(); ++i) {
    AlarmRec& rec = *records[i];
    if ((rec.flags & kAlarmDelivered) != 0 || !IsAlarmReadyToSend(rec)) continue;
    queue_.SetUnsentCount(static_cast<int>(records.size() - i));
    queue_.SetResendCounter(kSerialSendAttempts);
    queue_.SetPending(true);
    // The pending bit is how HandleSerialAck and ResendPendingAlarm find this record; the queue's
    // pending mark keeps a second alarm from being sent meanwhile.
    rec.flags |= kAlarmPending;
    if (ShowMetric) ++queue_.Metrics().sent;
    SendAlarmReport(rec);
    StartAckTimer();
    LogAlarmsOut(rec, kAlarmOutSent, queue_.Clock());
    return;
  }
  queue_.SetUnsentCount(0);
}

void AutomationSending::AnswerFirstOwedAsDelivered() {
  AlarmRec answer;
  {
    AlarmQueueLock lock(queue_);
    std::vector<AlarmRecPtr>& records = lock.Records();
    const auto owing = std::find_if(records.begin(), records.end(),
                                    [](const AlarmRecPtr& rec) { return OwesServiceAnswer(*rec); });
    if (owing == records.end()) return;
    // The answer is taken under the lock, sent without it, and settled only on a record still
    // queued under the same id.
    SetServiceAnswerForm(**owing, kServiceAnswerDelivered);
    answer = TakeServiceAnswer(**owing);
  }
  const bool sent = hooks_.sendServiceAck(answer) == 0;
  AlarmQueueLock lock(queue_);
  if (AlarmRec* queued = lock.Queued(answer.id)) SettleServiceAnswer(*queued, sent);
}

bool AutomationSending::SendAlarmReport(const AlarmRec& rec) {
  if (settings_.GetAutomationMode() != kAutomationSerial) return false;
  char line[kAutomationTextSize + 2];
  // The frame is '\n', at most kAutomationTextSize - 1 text bytes, then '\r', so it fits the
  // buffer. For example, text "AB" is written as 4 bytes, "\nAB\r", with no terminating null.
  const std::size_t textLength = strnlen(rec.automationText, kAutomationTextSize - 1);
  line[0] = '\n';
  std::memcpy(line + 1, rec.automationText, textLength);
  line[textLength + 1] = '\r';
  const int result = WriteSerialPort(line, textLength + 2);
  if (result != 0) TracePrintf(0, "CenSta: error sending alarm report (%d)", result);
  return result == 0;
}

void AutomationSending::ResendPendingAlarm() {
  AlarmQueueLock lock(queue_);
  for (AlarmRecPtr& rec : lock.Records()) {
    // Only the first pending record is resent, and the ACK timer is started again for it.
    if ((rec->flags & kAlarmPending) == 0) continue;
    SendAlarmReport(*rec);
    if (LogAlarms) {
      LogAlarmsOut(*rec, kAlarmOutRetried, queue_.Clock());
    } else {
      LogAlarmRetry(*rec, queue_.Clock());
    }
    StartAckTimer();
    if (ShowMetric) ++queue_.Metrics().retried;
    return;
  }
}

void AutomationSending::SendSerialPoll() {
  if (settings_.GetAutomationMode() != kAutomationSerial) return;
  WriteSerialPort(kAutomationPoll, sizeof kAutomationPoll - 1);
}

bool AutomationSending::HandleSerialAck() {
  AlarmRec answer;
  bool toService = false;
  bool rowOwed = false;
  {
    AlarmQueueLock lock(queue_);
    std::vector<AlarmRecPtr>& records = lock.Records();
    // On an empty queue it returns false, so the ACKED case leaves the ACK timer running.
    if (records.empty()) {
      queue_.SetPending(false);
      return false;
    }
    const auto pending = std::find_if(records.begin(), records.end(), [](const AlarmRecPtr& rec) {
      return (rec->flags & kAlarmPending) != 0;
    });
    if (pending == records.end()) return false;
    AlarmRec& rec = **pending;
    // The type word is read before the flags change, for OweSharedRowAck to use.
    const std::uint16_t typeBefore = BodyWord(rec, kBodyTypeOffset);
    rec.flags |= kAlarmDelivered | kAlarmAcknowledged;
    rec.flags &= static_cast<std::uint16_t>(~kAlarmPending);
    TracePrintf(0, "CenSta: New Alarm Serial ACK.");
    queue_.SetResendCounter(0);
    queue_.SetPending(false);
    toService = OwesServiceAnswer(rec);
    if (toService) {
      SetServiceAnswerForm(rec, kServiceAnswerDelivered);
      answer = TakeServiceAnswer(rec);
    }
    rowOwed = OweSharedRowAck(rec, typeBefore);
    lock.Keep(rec);
  }
  // Its source is told without the queue lock: the service's answer may
  // wait for the session's socket; the shared-alarm row's update is the
  // alarm save's, so that the next line never waits for the database.
  if (rowOwed) queue_.StartAlarmSave();
  if (!toService) return true;
  const bool sent = hooks_.sendServiceAck(answer) == 0;
  AlarmQueueLock lock(queue_);
  if (AlarmRec* queued = SettleSourceAck(lock, answer.id, sent)) lock.Keep(*queued);
  return true;
}

void AutomationSending::FailPendingAlarms(bool closeSession) {
  if (!settings_.GetAutomationOn()) return;
  StopAckTimer();
  // Only the records the service took back as failed leave the queue. One
  // the automation took waits for the session to answer it delivered;
  // one that could not be given back (no session, as at a start with
  // alarms restored from the journal) waits for the automation like any
  // other alarm.
  std::vector<AlarmRec> answers;
  {
    AlarmQueueLock lock(queue_);
    for (AlarmRecPtr& rec : lock.Records()) {
      // Only records not yet delivered are answered as failed here; delivered ones wait for
      // SendDeliveredServiceAcks.
      if ((rec->flags & kAlarmDelivered) != 0 || !OwesServiceAnswer(*rec)) continue;
      answers.push_back(TakeServiceAnswer(*rec));
      // The failed form is set on the copy sent, not on the queued record.
      SetServiceAnswerForm(answers.back(), kServiceAnswerFailed);
    }
  }
  std::vector<bool> sent;
  sent.reserve(answers.size());
  for (AlarmRec& answer : answers) sent.push_back(hooks_.sendServiceAck(answer) == 0);
  {
    AlarmQueueLock lock(queue_);
    for (std::size_t i = answers.size(); i-- > 0;) {
      // Each answer's record is looked up again by id; one that left the queue is skipped, and
      // only records whose answer was sent are dropped.
      const std::size_t at = lock.FirstFrom(answers[i].id);
      if (at == lock.Records().size() || lock.Records()[at]->id != answers[i].id) continue;
      SettleServiceAnswer(*lock.Records()[at], sent[i]);
      if (sent[i]) lock.DropAt(at);
    }
  }
  // The service routes its alarms elsewhere once the session is closed.
  if (!settings_.GetFailToManual() || closeSession) {
    hooks_.closeSession();
  }
}

void AutomationSending::SendDeliveredServiceAcks() {
  std::vector<AlarmRec> answers;
  {
    AlarmQueueLock lock(queue_);
    for (AlarmRecPtr& rec : lock.Records()) {
      if ((rec->flags & kAlarmDelivered) == 0 || !OwesServiceAnswer(*rec)) continue;
      SetServiceAnswerForm(*rec, kServiceAnswerDelivered);
      answers.push_back(TakeServiceAnswer(*rec));
    }
  }
  // A failed send ends the session; the next one answers the rest.
  std::size_t sent = 0;
  while (sent < answers.size() && hooks_.sendServiceAck(answers[sent]) == 0) ++sent;
  AlarmQueueLock lock(queue_);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    AlarmRec* queued = lock.Queued(answers[i].id);
    if (queued == nullptr) continue;
    SettleServiceAnswer(*queued, i < sent);
    if (i >= sent) continue;
    // A delivered record whose ACK had failed becomes done once its answer is sent.
    if (queued->automationState == kDeliveryAckFailed) queued->automationState = kDeliveryDone;
    lock.Keep(*queued);
  }
}

void AutomationSending::AutomationPortRestored() {
  if (!settings_.GetAutomationOn()) return;
  TracePrintf(0, "CenSta: Automation port restored");
  // The blocked link is reopened first, then serial mode resumes sending from the queue.
  hooks_.reopenBlockedLink();
  if (settings_.GetAutomationMode() == kAutomationSerial) SendNextAlarm();
}
