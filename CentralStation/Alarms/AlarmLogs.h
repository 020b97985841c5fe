#pragma once
#include <string>
#include <string_view>

#include "CentralStation/Alarms/AlarmRec.h"
#include "platform/Clock.h"

// The alarm log files in the program folder (platform::HomeDir()), one line
// appended per call, named and stamped with the local time of `clock`:
//   "AlarmsIn%02d%02d%02d-%02d.csv"  (month, day, four-digit year, hour)
//   "AlarmsOut%02d%02d%02d-%02d.csv"
//   "AlarmExcept%02d-%02d-%02d.log" (month, day, four-digit year)
//   "AlarmRetry%02d-%02d-%02d.log"
// The record's display text (at most 100 bytes) is written with its control
// characters replaced; in the CSV files a text holding a comma or a double
// quote is written as one quoted field (quotes doubled), so no text can add
// or break a column. Each returns true when the line was appended, false
// when it was not to be written or the file could not be opened.

// LogAlarmsIn kinds.
inline constexpr int kAlarmInReceived = 0;   // "Rcvd"
inline constexpr int kAlarmInGenerated = 1;  // "Gnrd"
// LogAlarmsOut kinds.
inline constexpr int kAlarmOutSent = 0;        // "Sent"
inline constexpr int kAlarmOutRetried = 1;     // "Retried"
inline constexpr int kAlarmOutDeleted = 2;     // "Deleted"
inline constexpr int kAlarmOutSendFailed = 3;  // "Send Failed"

// Written only while LogAlarms is set. The line ends with the record's
// acknowledgement word (body bytes 23-24).
bool LogAlarmsIn(const AlarmRec& rec, int kind,
                 const platform::Clock& clock = platform::SystemClock());
bool LogAlarmsOut(const AlarmRec& rec, int kind,
                  const platform::Clock& clock = platform::SystemClock());
// Written whenever called; callers use them in place of LogAlarmsOut while
// LogAlarms is not set.
bool LogAlarmExcept(const AlarmRec& rec, const platform::Clock& clock = platform::SystemClock());
bool LogAlarmRetry(const AlarmRec& rec, const platform::Clock& clock = platform::SystemClock());

// A record dropped without acknowledgement: "Deleted" in AlarmsOut while
// LogAlarms is set, else the AlarmExcept line.
bool LogAlarmDropped(const AlarmRec& rec, const platform::Clock& clock = platform::SystemClock());

// The CSV form of a text field: cut to 100 bytes (never inside a UTF-8
// character), control characters replaced, quoted when it holds a comma or
// a double quote.
std::string CsvTextField(std::string_view text);
