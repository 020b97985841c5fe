/*
 * Builds an alarm record's operator display line and, on request, its event description. The
 * display text holds the source letter, the role, the local time and the automation text. The
 * description is either a Contact ID translation from gpCIDLookup or a decoding of the high-speed
 * event bytes 18-22 of the body. Two atomics are shared across threads: the role source and the
 * flag that limits the translation error message to once per failing spell.
 */
#include "CentralStation/Alarms/AlarmDisplay.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "CentralStation/Alarms/AlarmLines.h"
#include "CentralStation/Alarms/CIDLookup.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/Language.h"
#include "foundation/MessageHelpers.h"
#include "foundation/ProcessRole.h"
#include "foundation/TextBounds.h"
#include "foundation/Utf16.h"

namespace {

constexpr int kTextDelayed = 683;
constexpr int kTextReplacedUpdated = 708;

// Set while Contact ID lookups fail, so the message is shown once per
// failing spell rather than on every alarm.
std::atomic<bool> gTranslationFailing{false};

// Null until SetDisplayRoleSource stores a source; it is atomic because it may be set and read
// from different threads.
std::atomic<int (*)()> gRoleSource{nullptr};

char SourceLetter(std::uint8_t source) {
  switch (source) {
    case 0x00: return 'A';
    case 0x01: return 'C';
    case 0x03: return 'M';
    case 0x09: return 'I';
    case 0xFE: return 'P';
    case 0xFF: return 'S';
    default: return 'U';
  }
}

// The supervisor flag wins over any role. With no source set, the line reads primary.
const char* RoleText() {
  if (SupervisorFlag == 1) return " Spv";
  int (*source)() = gRoleSource.load();
  return source == nullptr || source() == 1 ? " Pri" : " Sec";
}

std::string ContactIDText(int number) {
  char text[kCIDTransSize];
  if (gpCIDLookup != nullptr && gpCIDLookup->DoTrans(number, text, sizeof text)) {
    gTranslationFailing.store(false);
    return text;
  }
  // exchange returns the previous value, so only the first failure after a successful lookup shows
  // the message. The next success re-arms it.
  if (!gTranslationFailing.exchange(true)) {
    char message[128];
    std::snprintf(message, sizeof message, "Format: CID translation error.  Err: %.70s ",
                  gpCIDLookup == nullptr ? "no Contact ID table" : "lookup failed");
    DisplayTimedMessageW(u"FormatAlarmDisplay", ToUtf16(message).c_str());
  }
  // The number is padded to three digits: 7 reads "CID translation for 007".
  std::snprintf(text, sizeof text, "CID translation for %03d", number);
  return text;
}

// The four channel bytes 18-21 as eight nibbles, high nibble first.
int Channel(const AlarmRec& rec, int index) {
  // Index 0 is the high nibble of byte 18, index 3 the low nibble of byte 19, and index 7 the low
  // nibble of byte 21.
  const std::uint8_t byte = rec.body[18 + index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0xF;
}

// "N Alarm" / "N Restore" for each channel in [first, last] that is 1 or 3,
// numbered from `label`.
void AppendZones(std::string& text, const AlarmRec& rec, int first, int last, int label) {
  // Channel i is labelled label + i - first. With first 1 and label 9, channel 2 in state 3
  // appends "10 Restore". Any other state adds nothing.
  for (int i = first; i <= last; ++i) {
    const int state = Channel(rec, i);
    if (state == 1 || state == 3)
      text += std::to_string(label + i - first) + (state == 1 ? " Alarm" : " Restore");
  }
}

// A whole byte is an alarm for high nibble 1 and a restore for high nibble 3. The nibble checks
// read only the low nibble, so one byte can report two conditions: 0x13 gives AC Loss and Low
// Battery Restore.
bool IsAlarm(std::uint8_t byte) { return byte >= 0x10 && byte <= 0x1F; }
bool IsRestore(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }

void AppendByteState(std::string& text, std::uint8_t byte, const char* alarm, const char* restore) {
  if (IsAlarm(byte)) text += alarm;
  else if (IsRestore(byte)) text += restore;
}

void AppendNibbleState(std::string& text, std::uint8_t byte, const char* alarm, const char* restore) {
  if ((byte & 0xF) == 1) text += alarm;
  else if ((byte & 0xF) == 3 && restore != nullptr) text += restore;
}

std::string SystemStatusText(const std::uint8_t* b) {
  std::string text = "SystemStatus";
  AppendByteState(text, b[18], "  AC Loss", "  AC Loss Restore");
  AppendNibbleState(text, b[18], "  Low Battery", "  Low Battery Restore");
  AppendByteState(text, b[19], "  Poll Timeout", "  Poll Timeout Restore");
  // There is no restore text, so a low nibble of 3 adds nothing here.
  AppendNibbleState(text, b[19], "  Power On Reset", nullptr);
  AppendByteState(text, b[20], "  Comm Fail", "  Comm Fail Restore");
  AppendNibbleState(text, b[20], "  Telco Line Fault", "  Telco Line Fault Restore");
  AppendNibbleState(text, b[21], "  Walk Test", "  Walk Test Exit");
  return text;
}

std::string DiagnosticText(const std::uint8_t* b) {
  struct Known {
    std::uint8_t bytes[5];
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {{0x00, 0xD0, 0x01, 0x0C, 0x00}, "Orvalink Registration"},
      {{0x00, 0xD0, 0x01, 0x0E, 0x00}, "Unauthorized Substitution"},
      {{0x00, 0xD0, 0x02, 0x0E, 0x00}, "Service Termination Alarm"},
  };
  // The five bytes from body offset 18 must match an entry exactly. The first match's text is
  // returned.
  for (const Known& known : kKnown)
    if (std::equal(known.bytes, known.bytes + 5, b + 18)) return known.text;
  return "Diagnostic";
}

std::string HighSpeedText(const AlarmRec& rec) {
  const std::uint8_t* b = rec.body;
  // A byte 22 of 0xA0 or more has a type nibble above 9, which has no case.
  if (b[22] >= 0xA0) return "Unknown Message";
  switch (b[22] >> 4) {
    case 0: return DiagnosticText(b);
    case 1: {
      // A channel 0 alarm replaces the zone list. Otherwise channels 1-7 are listed as zones 9-15.
      if (Channel(rec, 0) == 1) return "Duress";
      std::string text = "Zone ";
      AppendZones(text, rec, 1, 7, 9);
      return text;
    }
    case 2: return "Open";
    case 3: return "Bypass";
    case 4: return "Close";
    case 5: {
      std::string text = "Supervisory/Trouble";
      AppendByteState(text, b[21], "  Master/Host Alarm", "  Master/Host Restore");
      return text;
    }
    case 6: return SystemStatusText(b);
    case 7: {
      // Only a record whose source is the receiver carries the mode flags. Other records list all
      // eight channels as zones 1-8, and a receiver record with neither flag gets an empty
      // description.
      if (b[kAlarmSource] != kAlarmSourceReceiver) {
        std::string text = "Zone ";
        AppendZones(text, rec, 0, 7, 1);
        return text;
      }
      if ((b[18] & 0xF) == 1) return "Automation Mode Set";
      if ((b[19] & 0xF) == 1) return "Manual Mode Set";
      return {};
    }
    case 9: return "Test";
    // Only type nibble 8 reaches this case, since values of 10 and above returned before the
    // switch.
    default: return "Unknown Message";  // 8
  }
}

std::string Description(const AlarmRec& rec) {
  const AlarmEvent event = ReadAlarmEvent(rec);
  std::string text = event.format == kFormatContactID ? ContactIDText(ContactIDEventNumber(event))
                                                      : HighSpeedText(rec);
  if (DirectMode == 1) {
    const std::uint16_t type = BodyWord(rec, kBodyTypeOffset);
    if (type == kBodyDelayedAlarm) text += ToUtf8(LoadLangString(kTextDelayed, u"(Delayed)"));
    else if (type == kBodyUpdate)
      text += ToUtf8(LoadLangString(kTextReplacedUpdated, u"(Replaced-Updated)"));
  }
  return text;
}

}  // namespace

void FormatAlarmDisplay(AlarmRec& rec, bool describe) {
  char time[32];
  std::snprintf(time, sizeof time, " %02d:%02d:%02d %02d/%02d/%04d ", rec.localTime[3],
                rec.localTime[4], rec.localTime[5], rec.localTime[1], rec.localTime[2],
                2000 + rec.localTime[0]);
  std::string display(1, SourceLetter(rec.body[kAlarmSource]));
  display += RoleText();
  display += time;
  // strnlen keeps an automation text that fills its field without a terminator from being read
  // past the field.
  display.append(rec.automationText, strnlen(rec.automationText, sizeof rec.automationText));
  CopyBounded(rec.displayText, sizeof rec.displayText, display);
  if (!describe) return;
  CopyBounded(rec.description, sizeof rec.description, Description(rec));
}

void SetDisplayRoleSource(int (*source)()) { gRoleSource.store(source); }
