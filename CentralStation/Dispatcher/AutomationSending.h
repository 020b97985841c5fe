#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "CentralStation/Alarms/AlarmRec.h"
#include "platform/Event.h"
#include "platform/TimerQueue.h"

class AlarmQueue;
class DispatcherSettings;

// Serial automation port status: failed, just opened, alive (after an ACK
// or a poll request); counted down once a tick.
inline constexpr int kPortFailed = 0;
inline constexpr int kPortOpened = 16;
inline constexpr int kPortAlive = 30;

// The resend counter of an alarm sent on the serial port: fifteen resends,
// and the sixteenth time-out fails it.
inline constexpr int kSerialSendAttempts = 16;

// Why ServiceAlarmQueue runs: a new alarm, an ACK time-out, an ACK, the
// port-status tick.
enum class QueueService { MSGRX, TIMED, ACKED, PORTSTATUS };

// What the sending takes from its station, which outlives it.
struct AutomationSendingHooks {
  std::function<bool()> inManualMode;            // the station's manual mode
  std::function<int(AlarmRec&)> sendServiceAck;  // to the network service: 0 when sent
  std::function<void()> closeSession;            // the session's close; link state 512
  std::function<void()> reopenBlockedLink;       // link state 512 becomes 256
  std::function<void()> ackTimedOut;             // sets the ACK time-out events
};

// The station's sending of alarms to the automation output in serial mode:
// one alarm at a time on the serial port, answered by an ACK or resent on
// the ACK time-out (16 sends), the port status counted down on the tick
// with a poll below 16, and the network service's answer for every record
// the automation took or failed. It also starts and stops the output of
// either mode and keeps the one-shot ACK timer the TCP automation server
// (which has its own sending) shares. A part of the engine's station,
// which owns it.
//
// Threads: the dispatcher thread services the queue and reads the port's
// replies; the TCP automation server's thread starts and stops the ACK
// timer, fails the pending alarms and reports its port restored; the
// station's owner or the console starts, stops and reopens the output;
// the timer thread runs the ACK timer's callback. The port status is an
// atomic any thread reads.
//
// Locks: the queue lock guards the records and the pending state; the ACK
// timer lock guards the timer's id only. Order: the queue lock, then the
// ACK timer lock (a send under the queue lock starts the timer), then the
// timer queue's own; the timer is cancelled outside the ACK timer lock.
// Answers to the service are made without the queue lock (SourceAnswers.h):
// the records are marked and copied under it, and settled in a second
// hold; a shared-alarm row owed an ACK is updated by the alarm save. The settings are read under the
// queue lock and never held while it is taken.
class AutomationSending {
 public:
  // `queue`, `settings` and `timers` must outlive this; `replyEvent` is set
  // by the serial port's reader, which a close may leave running.
  AutomationSending(AlarmQueue& queue, const DispatcherSettings& settings,
                    platform::TimerQueue& timers, std::shared_ptr<platform::Event> replyEvent,
                    AutomationSendingHooks hooks);
  AutomationSending(const AutomationSending&) = delete;
  AutomationSending& operator=(const AutomationSending&) = delete;

  // By the automation mode: starts the TCP automation server, or opens the
  // serial port (port status failed when it cannot be opened, opened when
  // it was failed and now opens).
  void StartAutomationOutput();
  // Stops the TCP automation server and closes the serial port; the port
  // status becomes failed.
  void StopAutomationOutput();
  // Closes the serial port and opens it at `baud`; port status opened, or
  // failed when it cannot be opened.
  void ReopenSerialPort(int baud);
  int GetPortStatus() const { return portStatus_.load(); }

  // MSGRX sends the next alarm ready to send unless one is pending (in
  // manual mode: answers the first record owed to the service as
  // delivered). TIMED resends the pending alarm, or fails it once its sends
  // are spent (port status failed). ACKED marks the pending alarm delivered
  // and sends the next. PORTSTATUS counts the port status down (at 0 the
  // pending alarms fail) and polls an idle port below 16.
  void ServiceAlarmQueue(QueueService reason);
  // Reads the serial port's reply (serial mode only): an ACK makes the port
  // alive and services the queue (or restores a failed port); a poll
  // request is answered and makes the port alive.
  void HandleAutomationReply();
  // Only with automation on: every record owed to the network service that
  // the automation has not taken is returned to it as failed, and every
  // record the session took back so leaves the queue, counted lost; the
  // others stay. Without fail to manual, or with closeSession, the session
  // is closed and the link state becomes 512.
  void FailPendingAlarms(bool closeSession);
  // Answers the service for every record the automation took while no
  // session could carry the answer (delivered, still owed): each becomes
  // complete once its answer went out. Stops at the first failed send.
  void SendDeliveredServiceAcks();
  // Only with automation on: link state 512 becomes 256, and in serial mode
  // the next alarm is sent.
  void AutomationPortRestored();

  // The one-shot ACK timer of "QATIMEOUT_" (or the station's timing); a
  // start replaces a running one. Its time-out sets the ACK time-out events.
  void StartAckTimer();
  void StopAckTimer();

 private:
  void SendNextAlarm();
  // Manual mode: the first record still owed to the service is answered
  // delivered.
  void AnswerFirstOwedAsDelivered();
  // True when the pending record was found and marked delivered; the
  // service's answer goes after the queue lock and the record is settled
  // in a second hold; a shared-alarm row owed the ACK is left to the alarm
  // save, which is started.
  bool HandleSerialAck();
  void ResendPendingAlarm();
  void SendSerialPoll();
  // Serial mode only; false when the port refused the line.
  bool SendAlarmReport(const AlarmRec& rec);
  void AckTimerCallback();

  AlarmQueue& queue_;
  const DispatcherSettings& settings_;
  platform::TimerQueue& timers_;
  const std::shared_ptr<platform::Event> replyEvent_;
  const AutomationSendingHooks hooks_;
  std::mutex ackTimerLock_;  // guards ackTimer_
  platform::TimerQueue::TimerId ackTimer_ = 0;
  std::atomic<int> portStatus_{kPortOpened};
};
