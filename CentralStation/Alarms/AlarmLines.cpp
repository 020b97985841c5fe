/*
 * Turns an alarm record's body bytes and the engine settings into its automation line, then calls
 * FormatAlarmDisplay. FormatAutomationMessage picks the form from the report format, the event's
 * format nibble, DirectMode and the alarm source, and report format 2 goes wholly to
 * FormatAutomationMessage58. Each form is an identity part, whose length becomes the prefix
 * length, followed by a Contact ID or high-speed event part. Store writes both into the record.
 */
#include "CentralStation/Alarms/AlarmLines.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "CentralStation/Alarms/AlarmDisplay.h"
#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/TextBounds.h"
#include "foundation/Trace.h"

namespace {

constexpr unsigned kMaxTwoDigits = 99;
constexpr unsigned kMaxThreeDigits = 999;
constexpr int kReportReceiverGroup = 1;
constexpr int kReport58 = 2;
constexpr int kNoHistory = 2;

// Appends printf-formatted text; every caller's pieces are far below the
// buffer, which only guards against a change of format.
__attribute__((format(printf, 2, 3))) void Append(std::string& line, const char* format, ...) {
  char piece[64];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  // vsnprintf answers the length the whole text needs, so a result of 64 or more is cut to the 63
  // characters in the buffer, and a negative one appends nothing.
  if (n > 0) line.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
}

// A decimal field's value, limited to the largest value of its digits.
unsigned Bounded(unsigned value, unsigned max, const char* what) {
  if (value <= max) return value;
  TracePrintf(0, "Format: %s %u shown as %u", what, value, max);
  return max;
}

unsigned RxLine(const AlarmRec& rec) { return Bounded(rec.rxLine, kMaxTwoDigits, "rx line"); }

// "%02d%03d " of the receiver and group numbers, then the account.
void AppendReceiverGroup(std::string& line, const AlarmRec& rec) {
  // Six characters of receiver and group, then five of account, make eleven, which "18 " brings to
  // kPrefixContactID, 14.
  Append(line, "%02u%03u %2.2X%2.2X ", Bounded(rec.receiverNumber, kMaxTwoDigits, "receiver"),
         Bounded(rec.groupNumber, kMaxThreeDigits, "group"), rec.body[16], rec.body[17]);
}

// The network identity (the city's low-byte nibbles, the CSID's low three
// nibbles), then the account.
void AppendNetworkId(std::string& line, const AlarmRec& rec) {
  const std::uint8_t* b = rec.body;
  // Five hex digits and a space, then the account, make the same eleven characters as the
  // receiver/group form.
  Append(line, "%01X%01X%01X%01X%01X %2.2X%2.2X ", b[13] >> 4, b[13] & 0xF, b[14] & 0xF,
         b[15] >> 4, b[15] & 0xF, b[16], b[17]);
}

// Qualifier letter, event, group, 'U'/'C' and zone: "E130 01 C005".
void AppendContactIDEvent(std::string& line, const AlarmRec& rec) {
  const AlarmEvent ev = ReadAlarmEvent(rec);
  const char qualifier = ev.qualifier == 1 ? 'E' : ev.qualifier == 3 ? 'R' : 'P';
  // The 'U' mark depends on the first event nibble and, when that nibble is 9, on body byte 19;
  // every other event gets 'C'.
  const bool unverified =
      ev.event[0] == 4 || (ev.event[0] == 9 && (rec.body[19] == 0x11 || rec.body[19] == 0x28));
  // Bytes 19 and 21 print whole. Bytes 18-22 of 11 30 10 05 B0 give qualifier 1, event 130, group
  // 0 then 1, and zone 005, so "E130 01 C005", twelve characters.
  Append(line, "%c%1.1X%2.2X %1.1X%1.1X %c%1.1X%2.2X", qualifier, ev.event[0], rec.body[19],
         ev.group[0], ev.group[1], unverified ? 'U' : 'C', ev.zone[0], rec.body[21]);
}

// The four channel bytes and the type: "5555 1555 6".
void AppendHighSpeedEvent(std::string& line, const AlarmRec& rec) {
  const std::uint8_t* b = rec.body;
  // Every field has a fixed width, so this part is always eleven characters.
  Append(line, "%2.2X%2.2X %2.2X%2.2X %1.1X", b[18], b[19], b[20], b[21], b[22] >> 4);
}

bool IsModeEvent(const AlarmRec& rec) {
  // A match with either code at byte 18, over that code's own length, gives the receiver's RCVB
  // line.
  return std::equal(kEventAutomationModeSet.begin(), kEventAutomationModeSet.end(), rec.body + 18) ||
         std::equal(kEventManualModeSet.begin(), kEventManualModeSet.end(), rec.body + 18);
}

void Store(AlarmRec& rec, const std::string& line, int prefixLength) {
  rec.prefixLength = prefixLength;
  CopyBounded(rec.automationText, sizeof rec.automationText, line);
}

}  // namespace

AlarmEvent ReadAlarmEvent(const AlarmRec& rec) {
  const std::uint8_t* b = rec.body;
  AlarmEvent ev;
  ev.qualifier = b[18] >> 4;
  ev.event[0] = b[18] & 0xF;
  ev.event[1] = b[19] >> 4;
  ev.event[2] = b[19] & 0xF;
  ev.group[0] = b[22] & 0xF;
  ev.group[1] = b[20] >> 4;
  ev.zone[0] = b[20] & 0xF;
  ev.zone[1] = b[21] >> 4;
  ev.zone[2] = b[21] & 0xF;
  ev.format = b[22] >> 4;
  return ev;
}

int ContactIDEventNumber(const AlarmEvent& event) {
  return event.event[0] * 100 + event.event[1] * 10 + event.event[2];
}

void FormatAutomationMessage(AlarmRec& rec, const AlarmLineSettings& settings) {
  if (settings.reportFormat == kReport58) {
    FormatAutomationMessage58(rec);
    return;
  }
  const bool receiverGroup = settings.reportFormat == kReportReceiverGroup;
  std::string line;
  // Stays 8 for the rx-line forms even when "18 " follows, so there the prefix holds only the rx
  // line and the account.
  int prefix = kPrefixRxLine;
  if (ReadAlarmEvent(rec).format == kFormatContactID) {
    if (DirectMode == 1 || receiverGroup) {
      if (DirectMode == 1 && !receiverGroup)
        AppendNetworkId(line, rec);
      else
        AppendReceiverGroup(line, rec);
      line += "18 ";
      prefix = kPrefixContactID;
    } else {
      Append(line, "%02u %2.2X%2.2X ", RxLine(rec), rec.body[16], rec.body[17]);
      line += "18 ";
    }
    AppendContactIDEvent(line, rec);
  } else if (DirectMode == 1) {
    if (receiverGroup)
      AppendReceiverGroup(line, rec);
    else
      AppendNetworkId(line, rec);
    AppendHighSpeedEvent(line, rec);
    prefix = kPrefixDirectHighSpeed;
  } else if (DirectMode == 0 && rec.body[kAlarmSource] == kAlarmSourceReceiver && IsModeEvent(rec)) {
    Append(line, "%02u RCVB ", RxLine(rec));
    AppendHighSpeedEvent(line, rec);
  } else {
    Append(line, "%02u %2.2X%2.2X ", RxLine(rec), rec.body[16], rec.body[17]);
    AppendHighSpeedEvent(line, rec);
  }
  Store(rec, line, prefix);
  // Formats 0 and 1 pass false when historySave is 2; the format 2 path always passes true.
  FormatAlarmDisplay(rec, settings.historySave != kNoHistory);
}

void FormatAutomationMessage58(AlarmRec& rec) {
  const std::uint8_t* b = rec.body;
  const bool enterprise = EnterpriseMode == 2 && (b[12] & 0x80) != 0;
  const std::uint8_t city = enterprise ? b[13] : 0;
  const std::uint8_t csidHigh = enterprise ? b[14] : 0;
  const std::uint8_t csidLow = enterprise ? b[15] : 0;
  std::string line;
  // Three characters, ten hex digits and a space give 14. Adding "58 " makes 17, and a
  // twelve-character Contact ID part ends the line at 29.
  Append(line, "%02u %01X%01X%2.2X%2.2X%2.2X%2.2X ", RxLine(rec), city >> 4, city & 0xF, csidHigh,
         csidLow, b[16], b[17]);
  int prefix = kPrefix58HighSpeed;
  if (ReadAlarmEvent(rec).format == kFormatContactID) {
    line += "58 ";
    prefix = kPrefix58ContactID;
    AppendContactIDEvent(line, rec);
  } else {
    AppendHighSpeedEvent(line, rec);
  }
  Store(rec, line, prefix);
  FormatAlarmDisplay(rec, true);
}
