#pragma once
#include <cstdint>

#include "CentralStation/Alarms/AlarmRec.h"

// The automation lines of an alarm record: the Contact ID lines "18" and
// "58", the high-speed lines and the receiver's own "RCVB" line, written into
// the record's prefix length and automation text (at most 29 characters).
// Each line is then followed by the record's display text and description
// (AlarmDisplay.h). Pure functions of the record and the engine settings
// DirectMode and EnterpriseMode; they take no lock and may run on any thread
// that owns the record.
//
// Bounds: every decimal field is printed in exactly its digits. A receiver
// line or receiver number above 99, or a group number above 999, is written
// as 99 or 999 (with a trace line naming the real value), so the columns of
// the line and its prefix length never move and no line exceeds 29
// characters. Hexadecimal fields are bytes and nibbles and cannot overrun.

// The event of a record, body bytes 18-22, read as nibbles.
struct AlarmEvent {
  int qualifier = 0;  // high nibble of byte 18
  int event[3] = {};  // low nibble of byte 18, byte 19
  int group[2] = {};  // low nibble of byte 22, high nibble of byte 20
  int zone[3] = {};   // low nibble of byte 20, byte 21
  int format = 0;     // high nibble of byte 22: kFormatContactID or a high-speed type
};
inline constexpr int kFormatContactID = 0xB;

AlarmEvent ReadAlarmEvent(const AlarmRec& rec);

// The three event nibbles read as decimal digits (130 for E130). Nibbles
// above 9 give numbers no Contact ID code has.
int ContactIDEventNumber(const AlarmEvent& event);

// Prefix lengths: the receiver and account part of the automation text.
inline constexpr int kPrefixRxLine = 8;         // "01 1234 " (also "01 RCVB ")
inline constexpr int kPrefixDirectHighSpeed = 11;
inline constexpr int kPrefixContactID = 14;     // receiver/group or network id, with "18 "
inline constexpr int kPrefix58HighSpeed = 14;
inline constexpr int kPrefix58ContactID = 17;   // with "58 "

// The dispatcher's settings the lines depend on. The defaults are those of
// a receiver without a central station: report format 0, descriptions made.
struct AlarmLineSettings {
  int reportFormat = 0;  // OVLREPORTFORMAT_ in force: 1 receiver/group, 2 the "58" line
  int historySave = 1;   // ALARMHISTORY_SAVE_: 2 keeps no history and no description
};

// Writes the record's prefix length and automation text for report formats
// 0 and 1 (format 2 hands over to FormatAutomationMessage58), then its
// display text and, unless the history-save setting is 2, its description.
void FormatAutomationMessage(AlarmRec& rec, const AlarmLineSettings& settings);

// The "58" line of report format 2: the rx line, a ten-digit account (city
// low byte and CSID of the enterprise identity when EnterpriseMode is 2 and
// the top bit of body byte 12 is set, else six zeros, then the account),
// then the event. Then the display text and the description.
void FormatAutomationMessage58(AlarmRec& rec);
