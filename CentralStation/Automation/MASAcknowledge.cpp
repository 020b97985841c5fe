// The TCP automation server's side of the client's ACK: the queued record
// marked under the queue lock, then its source told without it (the
// network service's answer, settled in a second short hold; the
// shared-alarm row's update left to the alarm save).
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/SourceAnswers.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "foundation/Trace.h"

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
    if (OwesServiceAnswer(rec)) {
      SetServiceAnswerForm(rec, kServiceAnswerDelivered);
      serviceAnswer_ = TakeServiceAnswer(rec);
    }
    if (OweSharedRowAck(rec, typeBefore)) sharedRowOwed_ = true;
    lock.Keep(rec);
    return true;
  }
  TracePrintf(0, records.empty() ? "AutoIP: MarkPendingACKReceived - No Alarms on Queue"
                                 : "AutoIP: MarkPendingACKReceived - Pending Alarm not found on Queue");
  return false;
}

void MASProtocol::TellSource() {
  if (sharedRowOwed_) {
    sharedRowOwed_ = false;
    if (gpAlarmQueue != nullptr) gpAlarmQueue->StartAlarmSave();
  }
  if (!serviceAnswer_) return;
  AlarmRec answer = std::move(*serviceAnswer_);
  serviceAnswer_.reset();
  const bool sent = hooks_.sendCSAlarmAck && hooks_.sendCSAlarmAck(answer) == 0;
  TracePrintf(0, sent ? "AutoIP: <--Send ACK to Orvalink Success"
                      : "AutoIP: <--Send ACK to Orvalink FAILED");
  if (gpAlarmQueue == nullptr) return;
  AlarmQueueLock lock(*gpAlarmQueue);
  AlarmRec* queued = SettleSourceAck(lock, answer.id, sent);
  if (queued == nullptr) return;  // it left the queue meanwhile
  if (!sent) queued->automationState = kDeliveryAckFailed;
  lock.Keep(*queued);
}
