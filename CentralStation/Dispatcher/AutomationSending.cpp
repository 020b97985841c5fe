#include "CentralStation/Dispatcher/AutomationSending.h"

#include <cstring>
#include <unordered_set>

#include "CentralStation/Alarms/AlarmLogs.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Automation/SerialAutomationPort.h"
#include "CentralStation/Dispatcher/DelayedAlarms.h"
#include "CentralStation/Dispatcher/DispatcherSettings.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/Trace.h"

namespace {

// The form in which a record goes back to the network service: the
// acknowledgement body type, no voice session, `result` (0 delivered, 1
// failed).
void SetServiceAckForm(AlarmRec& rec, std::uint8_t result) {
  SetBodyWord(rec, kBodyTypeOffset, kBodyAckedToService);
  rec.body[kAlarmVoice] = 0;
  rec.body[kAlarmResultByte] = result;
}

}  // namespace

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
  portStatus_.store(kPortFailed);
}

void AutomationSending::ReopenSerialPort(int baud) {
  CloseSerialPort();
  const bool opened = OpenSerialPort(baud, settings_.GetCommPort(), replyEvent_) == 0;
  portStatus_.store(opened ? kPortOpened : kPortFailed);
}

void AutomationSending::StartAckTimer() {
  const int ms = settings_.GetAckTimeoutMs();
  StopAckTimer();
  std::lock_guard lock(ackTimerLock_);
  ackTimer_ = timers_.Create(ms, 0, [this] { AckTimerCallback(); });
}

void AutomationSending::StopAckTimer() {
  platform::TimerQueue::TimerId id = 0;
  {
    std::lock_guard lock(ackTimerLock_);
    std::swap(id, ackTimer_);
  }
  if (id != 0) timers_.Cancel(id);
}

void AutomationSending::AckTimerCallback() {
  {
    std::lock_guard lock(ackTimerLock_);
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
      int left = queue_.ResendCounter();
      if (left != 0) queue_.SetResendCounter(--left);
      if (left != 0) {
        TracePrintf(0, "CenSta: ServiceAlarmQueue TIMED ReSend Pending Alarm Report");
        ResendPendingAlarm();
      } else {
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
      if (status != kPortFailed) {
        portStatus_.store(--status);
        if (status == kPortFailed) {
          FailPendingAlarms(false);
          queue_.SetPending(false);
          queue_.SetResendCounter(0);
        }
      }
      if (!queue_.IsPending() && status < kPortOpened) SendSerialPoll();
      break;
    }
  }
}

void AutomationSending::HandleAutomationReply() {
  if (settings_.GetAutomationMode() != kAutomationSerial) return;
  char reply[kSerialReplySize] = {};
  ReadSerialReply(reply);
  const auto first = static_cast<std::uint8_t>(reply[0]);
  if (first == kAutomationACK) {
    if (portStatus_.load() == kPortFailed) {
      // Alive first, so that the restored port is ready for the next alarm.
      portStatus_.store(kPortAlive);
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
    AlarmQueueLock lock(queue_);
    for (AlarmRecPtr& rec : lock.Records()) {
      if ((rec->flags & kAlarmLocal) != 0) continue;
      SetServiceAckForm(*rec, 0);
      if (hooks_.sendServiceAck(*rec) == 0) rec->flags |= kFlagsCommunicatorAlarm;
      return;
    }
    return;
  }
  if (queue_.IsPending()) return;
  AlarmQueueLock lock(queue_);
  std::vector<AlarmRecPtr>& records = lock.Records();
  for (std::size_t i = lock.FirstNotDelivered(); i < records.size(); ++i) {
    AlarmRec& rec = *records[i];
    if ((rec.flags & kAlarmDelivered) != 0 || !IsAlarmReadyToSend(rec)) continue;
    queue_.SetUnsentCount(static_cast<int>(records.size() - i));
    queue_.SetResendCounter(kSerialSendAttempts);
    queue_.SetPending(true);
    rec.flags |= kAlarmPending;
    if (ShowMetric) ++queue_.Metrics().sent;
    SendAlarmReport(rec);
    StartAckTimer();
    LogAlarmsOut(rec, kAlarmOutSent, queue_.Clock());
    return;
  }
  queue_.SetUnsentCount(0);
}

bool AutomationSending::SendAlarmReport(const AlarmRec& rec) {
  if (settings_.GetAutomationMode() != kAutomationSerial) return false;
  char line[kAutomationTextSize + 2];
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
  AlarmQueueLock lock(queue_);
  std::vector<AlarmRecPtr>& records = lock.Records();
  if (records.empty()) {
    queue_.SetPending(false);
    return false;
  }
  for (AlarmRecPtr& rec : records) {
    if ((rec->flags & kAlarmPending) == 0) continue;
    const std::uint16_t typeBefore = BodyWord(*rec, kBodyTypeOffset);
    rec->flags |= kAlarmDelivered | kAlarmAcknowledged;
    rec->flags &= static_cast<std::uint16_t>(~kAlarmPending);
    TracePrintf(0, "CenSta: New Alarm Serial ACK.");
    if ((rec->flags & kAlarmLocal) == 0) {
      SetServiceAckForm(*rec, 0);
      if (hooks_.sendServiceAck(*rec) == 0) rec->flags |= kFlagsCommunicatorAlarm;
    }
    queue_.SetResendCounter(0);
    queue_.SetPending(false);
    if (rec->sharedId.IsSet() && (rec->flags & kAlarmComplete) == 0) {
      PData::UpdateSharedAlarmState(rec->sharedId, rec->flags, 0);
      rec->flags |= kAlarmComplete | kAlarmSaved;
    }
    if (rec->sharedId.IsSet() && typeBefore == kRecTypeUpdate) {
      PData::UpdateSharedAlarmState(rec->sharedId, rec->flags, 1);
    }
    lock.Keep(*rec);
    return true;
  }
  return false;
}

void AutomationSending::FailPendingAlarms(bool closeSession) {
  if (!settings_.GetAutomationOn()) return;
  StopAckTimer();
  {
    AlarmQueueLock lock(queue_);
    std::vector<AlarmRecPtr>& records = lock.Records();
    // Only the records the service took back as failed leave the queue. One
    // the automation took waits for the session to answer it delivered;
    // one that could not be given back (no session, as at a start with
    // alarms restored from the journal) waits for the automation like any
    // other alarm.
    std::unordered_set<const AlarmRec*> failed;
    for (AlarmRecPtr& rec : records) {
      if ((rec->flags & (kAlarmLocal | kAlarmDelivered)) != 0) continue;
      AlarmRec answer = *rec;
      SetServiceAckForm(answer, 1);
      if (hooks_.sendServiceAck(answer) != 0) continue;
      rec->flags |= kFlagsCommunicatorAlarm;
      failed.insert(rec.get());
    }
    for (std::size_t i = records.size(); i-- > 0;) {
      if (failed.count(records[i].get()) != 0) lock.DropAt(i);
    }
  }
  // The service routes its alarms elsewhere once the session is closed.
  if (!settings_.GetFailToManual() || closeSession) {
    hooks_.closeSession();
  }
}

void AutomationSending::SendDeliveredServiceAcks() {
  AlarmQueueLock lock(queue_);
  for (AlarmRecPtr& rec : lock.Records()) {
    if ((rec->flags & (kAlarmLocal | kAlarmDelivered)) != kAlarmDelivered) continue;
    SetServiceAckForm(*rec, 0);
    // A failed send ends the session; the next one answers the rest.
    if (hooks_.sendServiceAck(*rec) != 0) return;
    rec->flags |= kFlagsCommunicatorAlarm;
    if (rec->automationState == kDeliveryAckFailed) rec->automationState = kDeliveryDone;
    lock.Keep(*rec);
  }
}

void AutomationSending::AutomationPortRestored() {
  if (!settings_.GetAutomationOn()) return;
  TracePrintf(0, "CenSta: Automation port restored");
  hooks_.reopenBlockedLink();
  if (settings_.GetAutomationMode() == kAutomationSerial) SendNextAlarm();
}
