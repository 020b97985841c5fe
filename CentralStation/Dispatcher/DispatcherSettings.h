#pragma once
#include <cstdint>
#include <mutex>

#include "CentralStation/Receiver/ReceiverIdentity.h"

class AlarmQueue;

// Automation modes ("OVLCSFORMAT_").
inline constexpr int kAutomationNone = 0;
inline constexpr int kAutomationIP = 1;      // the TCP automation server
inline constexpr int kAutomationSerial = 2;  // the serial automation port

// The dispatcher's settings from the ini file: receive mode, automation
// output and its mode, the serial port, the report format and receiver
// line, the history save, acknowledgement and start-up waits, the save
// period and the receiver's identity. Each setter stores the value and
// writes its key only when it changes. A change to the report format, the
// receiver line, the VPN or the history save is handed to the queue at
// once (the queue formats new records and numbers receiver lines with
// them).
//
// Threads: any; lock_ guards every field. lock_ is never held while the
// queue lock is taken.
class DispatcherSettings {
 public:
  // `queue` (null in the monitor form) must outlive the settings.
  // `ackTimeoutMs` above 0 replaces "QATIMEOUT_" (a test's shorter wait).
  DispatcherSettings(AlarmQueue* queue, int ackTimeoutMs);
  DispatcherSettings(const DispatcherSettings&) = delete;
  DispatcherSettings& operator=(const DispatcherSettings&) = delete;

  // Re-reads every setting from the ini file; the queue is not told
  // (ApplyToQueue).
  void Load();
  // Hands the queue its line settings and the receiver line's numbering,
  // and resets its level to 0. Nothing without a queue.
  void ApplyToQueue();

  int GetReceiveMode() const;
  void SetReceiveMode(int mode);  // 0 in the supervisor build and enterprise mode 2
  int GetBaudRate() const;
  // True when it changed (a serial port open is then to be reopened).
  bool StoreBaudRate(int baud);
  int GetCommPort() const;
  bool GetFailToManual() const;
  void SetFailToManual(bool on);  // always off in monitor mode and the service
  bool GetVPN() const;
  void SetVPN(bool on);
  int GetReportFormat() const;
  void SetReportFormat(int format);  // 0..2
  int GetRxLine() const;
  void SetRxLine(int line);  // below 100
  int GetHistorySave() const;
  void SetHistorySave(int value);  // 0..2, 0 stored as 1
  bool GetAutomationOn() const;
  // True when it changed ("OVLCSAUTO_" is then written).
  bool StoreAutomationOn(bool on);
  int GetAutomationMode() const;
  // Stores and writes `mode` (0..2); a non-zero mode is also the last mode.
  void StoreAutomationMode(int mode);
  // The last non-zero automation mode.
  int GetLastAutomationMode() const;
  int GetAutoAckMode() const;
  int GetAckTimeoutMs() const;
  // "STARTUP_WAIT_" seconds, as read by the last Load.
  int GetStartupWait() const;
  // Ticks from one alarm-save pass to the next ("ALARMSAVE_PERIOD_" in
  // whole ticks of 2 s).
  int GetAlarmSaveTicks() const;
  void SaveMonitorPort(std::uint16_t port);
  // The network-service link's (gpOrvalinkCS) while it exists, else the
  // one read by the last Load.
  ReceiverIdentity Identity() const;

 private:
  AlarmQueue* const queue_;
  const int ackTimeoutOverrideMs_;

  mutable std::mutex lock_;
  int receiveMode_ = 1;
  int baudRate_ = 600;
  int commPort_ = 1;
  bool failToManual_ = true;
  bool vpn_ = true;
  int reportFormat_ = 0;
  int rxLine_ = 1;
  int historySave_ = 1;
  bool automationOn_ = true;
  int automationMode_ = kAutomationIP;
  int lastAutomationMode_ = kAutomationIP;
  int autoAckMode_ = 0;
  int ackTimeoutMs_ = 2000;
  int startupWait_ = 0;
  int alarmSaveTicks_ = 5;
  ReceiverIdentity identity_;
};
