// The TCP automation server's handling of one client connection: its
// event loop and the queue steps the events start. Sending the alarms is
// MASSend.cpp's, their acknowledgement MASAcknowledge.cpp's, the poll
// MASPoll.cpp's.
#include "CentralStation/Automation/MASProtocol.h"
#include "foundation/Trace.h"

namespace {

constexpr int kPollCountdown = 10;  // ticks a poll may stay without ACK

enum QueueStep { kStepNewAlarm, kStepRetry, kStepPollCountdown };

}  // namespace

void MASProtocol::ClientEventLoop() {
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
