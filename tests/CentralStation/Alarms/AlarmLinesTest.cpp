/*
 * Tests how an alarm record's body bytes become its automation line, display text and description.
 * MakeRec builds one fixed record with the event bytes at body offset 18. Each test sets the
 * engine globals DirectMode, EnterpriseMode and SupervisorFlag, calls FormatAutomationMessage or
 * FormatAutomationMessage58, and compares the record's text fields. The fixture constructor zeroes
 * those globals first, so a test starts from the plain mode whatever an earlier test left. Contact
 * ID descriptions come from a cid.pf table written into a temporary program folder and claimed as
 * gpCIDLookup through the EngineGlobalsGuard.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmDisplay.h"
#include "CentralStation/Alarms/AlarmLines.h"
#include "CentralStation/Alarms/CIDLookup.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/ProcessRole.h"
#include "platform/Sinks.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"

namespace {

using Event = std::array<std::uint8_t, 5>;

constexpr Event kE130 = {0x11, 0x30, 0x10, 0x05, 0xB0};  // E130 group 01 zone 005
// These events feed the high-speed lines. The two mode events give the receiver's mode line only
// with source 0xFF and outside direct mode 2, as the cases below show.
constexpr Event kCommFail = {0x55, 0x55, 0x15, 0x55, 0x60};
constexpr Event kAutoMode = {0x51, 0x55, 0x55, 0x55, 0x70};
constexpr Event kManualMode = {0x55, 0x51, 0x55, 0x55, 0x70};

// The code comes first, then the text, padded with spaces to one fixed-width table entry; resize
// would also cut a text longer than that width.
std::string Record(const std::string& code, const std::string& text) {
  std::string record = code + text;
  record.resize(kCIDCodeSize + kCIDTextSize, ' ');
  return record;
}

// Rx line 1, receiver 12, group 345, city 0x00AB, CSID 0x0CDE, account
// 0x1234, source 0xFE, local time 2026-12-15 09:05:07.
AlarmRec MakeRec(const Event& event, std::uint8_t source = 0xFE, std::uint16_t city = 0x00AB) {
  AlarmRec rec;
  rec.rxLine = 1;
  rec.receiverNumber = 12;
  rec.groupNumber = 345;
  // The three words at offsets 12, 14 and 16 hold city, CSID and account. In direct mode with
  // report format 0, city 0x00AB and CSID 0x0CDE make the line start "ABCDE".
  SetBodyWord(rec, 12, city);
  SetBodyWord(rec, 14, 0x0CDE);
  SetBodyWord(rec, 16, 0x1234);
  std::memcpy(rec.body + 18, event.data(), event.size());
  // The source byte picks the display text's leading letter;
  // DisplayTextCarriesSourceRoleTimeAndLine lists the letters.
  rec.body[kAlarmSource] = source;
  // Time bytes are year, month, day, hour, minute, second, and the year is printed as 2000 plus
  // its byte: 26 gives 2026, and 255 gives 2255 below.
  const std::uint8_t time[kLocalTimeSize] = {26, 12, 15, 9, 5, 7};
  std::memcpy(rec.localTime, time, sizeof time);
  return rec;
}

// This receiver's role as the display line reads it here; the communicator
// endpoint is the source in the receiver (tested with the listeners).
std::atomic<int> gRole{1};
// Handed to SetDisplayRoleSource. gRole is atomic so the formatter can read it however it is
// called; 1 shows as "Pri" and 2 as "Sec".
int TestRole() { return gRole.load(); }

class AlarmLinesTest : public ::testing::Test {
 protected:
  // These globals are shared by every test and keep whatever a test set, so each test starts from
  // zero.
  AlarmLinesTest() {
    DirectMode = 0;
    EnterpriseMode = 0;
    SupervisorFlag = 0;
  }
  // A Contact ID table in the program folder, registered as gpCIDLookup.
  void LoadTable() {
    testsupport::WriteFile(home_.Home() + "cid.pf",
                           Record("130", "Burglary") + Record("061", "Low code") +
                               Record("132", std::string(30, 'X')) + Record("133", ""));
    // lookup_ owns the table, so it must outlive the claim on gpCIDLookup.
    lookup_ = std::make_unique<CIDLookup>(home_.Home() + "cid.pf");
    globals_.Claim(gpCIDLookup, lookup_.get());
  }

  testsupport::TempHome home_;
  std::unique_ptr<CIDLookup> lookup_;
  testsupport::EngineGlobalsGuard globals_;
};

// The expectations pin the nibble layout: a qualifier, three event digits, two group digits split
// across bytes 22 and 20, three zone digits and a format nibble.
TEST_F(AlarmLinesTest, EventNibblesFollowTheBodyLayout) {
  AlarmRec rec = MakeRec({0x12, 0x34, 0x56, 0x78, 0x9A});
  const AlarmEvent ev = ReadAlarmEvent(rec);
  EXPECT_EQ(ev.qualifier, 0x1);
  EXPECT_EQ(ev.event[0], 0x2);
  EXPECT_EQ(ev.event[1], 0x3);
  EXPECT_EQ(ev.event[2], 0x4);
  EXPECT_EQ(ev.group[0], 0xA);  // low nibble of byte 22
  EXPECT_EQ(ev.group[1], 0x5);  // high nibble of byte 20
  EXPECT_EQ(ev.zone[0], 0x6);
  EXPECT_EQ(ev.zone[1], 0x7);
  EXPECT_EQ(ev.zone[2], 0x8);
  EXPECT_EQ(ev.format, 0x9);
  // The event number is built from the three event digits: 2, 3, 4 give 234.
  EXPECT_EQ(ContactIDEventNumber(ev), 234);
}

// The second argument holds the report format and a second setting;
// HistorySaveTwoLeavesTheDescriptionEmptyExceptOnThe58Line sets it to 2.
TEST_F(AlarmLinesTest, AutomationLineByFormatAndMode) {
  const struct {
    const char* name;
    int direct, enterprise, reportFormat;
    Event event;
    std::uint8_t source;
    std::uint16_t city;
    const char* line;
    int prefix;
  } cases[] = {
      {"rx line", 0, 0, 0, kE130, 0xFE, 0x00AB, "01 1234 18 E130 01 C005", 8},
      {"receiver/group", 0, 0, 1, kE130, 0xFE, 0x00AB, "12345 1234 18 E130 01 C005", 14},
      {"direct receiver/group", 1, 0, 1, kE130, 0xFE, 0x00AB, "12345 1234 18 E130 01 C005", 14},
      {"direct network id", 1, 0, 0, kE130, 0xFE, 0x00AB, "ABCDE 1234 18 E130 01 C005", 14},
      {"restore", 0, 0, 0, {0x31, 0x30, 0x10, 0x05, 0xB0}, 0xFE, 0, "01 1234 18 R130 01 C005", 8},
      {"status 441", 0, 0, 0, {0x64, 0x41, 0x10, 0x05, 0xB0}, 0xFE, 0, "01 1234 18 P441 01 U005", 8},
      {"911", 0, 0, 0, {0x19, 0x11, 0x00, 0x01, 0xB0}, 0xFE, 0, "01 1234 18 E911 00 U001", 8},
      {"928", 0, 0, 0, {0x19, 0x28, 0x00, 0x01, 0xB0}, 0xFE, 0, "01 1234 18 E928 00 U001", 8},
      {"912", 0, 0, 0, {0x19, 0x12, 0x00, 0x01, 0xB0}, 0xFE, 0, "01 1234 18 E912 00 C001", 8},
      {"group 12 zone 345", 0, 0, 0, {0x11, 0x30, 0x23, 0x45, 0xB1}, 0xFE, 0, "01 1234 18 E130 12 C345", 8},
      {"58", 0, 0, 2, kE130, 0xFE, 0x80AB, "01 0000001234 58 E130 01 C005", 17},
      {"58 enterprise", 0, 2, 2, kE130, 0xFE, 0x80AB, "01 AB0CDE1234 58 E130 01 C005", 17},
      {"58 enterprise, city bit clear", 0, 2, 2, kE130, 0xFE, 0x00AB, "01 0000001234 58 E130 01 C005", 17},
      {"58 high-speed", 0, 0, 2, kCommFail, 0xFE, 0x00AB, "01 0000001234 5555 1555 6", 14},
      {"high-speed", 0, 0, 0, kCommFail, 0xFE, 0x00AB, "01 1234 5555 1555 6", 8},
      {"high-speed, format 1 without direct", 0, 0, 1, kCommFail, 0xFE, 0, "01 1234 5555 1555 6", 8},
      {"direct high-speed", 1, 0, 0, kCommFail, 0xFE, 0x00AB, "ABCDE 1234 5555 1555 6", 11},
      {"direct receiver/group high-speed", 1, 0, 1, kCommFail, 0xFE, 0, "12345 1234 5555 1555 6", 11},
      {"automation mode", 0, 0, 0, kAutoMode, 0xFF, 0, "01 RCVB 5155 5555 7", 8},
      {"manual mode", 0, 0, 0, kManualMode, 0xFF, 0, "01 RCVB 5551 5555 7", 8},
      {"mode event from a communicator", 0, 0, 0, kAutoMode, 0xFE, 0, "01 1234 5155 5555 7", 8},
      {"mode event in direct mode 2", 2, 0, 0, kAutoMode, 0xFF, 0, "01 1234 5155 5555 7", 8},
      {"other receiver event", 0, 0, 0, kCommFail, 0xFF, 0, "01 1234 5555 1555 6", 8},
  };
  // With report format 2 and enterprise mode 2, the account field takes city low byte, CSID and
  // account ("AB0CDE1234") only when city bit 0x8000 is set. Otherwise the account is zero-padded
  // to ten digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both globals are set on every pass because the cases vary them.
    DirectMode = c.direct;
    EnterpriseMode = c.enterprise;
    AlarmRec rec = MakeRec(c.event, c.source, c.city);
    FormatAutomationMessage(rec, {c.reportFormat, 1});
    EXPECT_STREQ(rec.automationText, c.line);
    EXPECT_EQ(rec.prefixLength, c.prefix);
  }
}

// Numbers too large for their digits are written as the field's largest
// value: the columns stay put and the line stays within 29 characters.
TEST_F(AlarmLinesTest, LargeNumbersNeverOverrunTheirFields) {
  const struct {
    const char* name;
    std::uint16_t rxLine;
    std::uint32_t receiver, group;
    int reportFormat;
    const char* line;
  } cases[] = {
      {"rx line 100", 100, 12, 345, 0, "99 1234 18 E130 01 C005"},
      {"rx line 65535", 65535, 12, 345, 0, "99 1234 18 E130 01 C005"},
      {"58 with rx line 100", 100, 12, 345, 2, "99 0000001234 58 E130 01 C005"},
      {"58 with rx line 99", 99, 12, 345, 2, "99 0000001234 58 E130 01 C005"},
      {"receiver 100, group 1000", 1, 100, 1000, 1, "99999 1234 18 E130 01 C005"},
      {"largest numbers", 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, "99999 1234 18 E130 01 C005"},
      {"small numbers padded", 1, 0, 7, 1, "00007 1234 18 E130 01 C005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record's source is 0xFE and every mode global is zero here.
    AlarmRec rec = MakeRec(kE130);
    rec.rxLine = c.rxLine;
    rec.receiverNumber = c.receiver;
    rec.groupNumber = c.group;
    FormatAutomationMessage(rec, {c.reportFormat, 1});
    EXPECT_STREQ(rec.automationText, c.line);
  }
  // Every byte of the event and account at its largest.
  AlarmRec rec = MakeRec({0xFF, 0xFF, 0xFF, 0xFF, 0xBF}, 0xFE, 0xFFFF);
  SetBodyWord(rec, 14, 0xFFFF);
  SetBodyWord(rec, 16, 0xFFFF);
  rec.rxLine = 65535;
  EnterpriseMode = 2;
  // Calling the report-format-2 formatter directly clamps the rx line to 99 and prints the
  // remaining fields in hex, so all-0xFF bytes give "FFFFFFFFFF", "PFFF", "FF" and "CFFF".
  FormatAutomationMessage58(rec);
  EXPECT_STREQ(rec.automationText, "99 FFFFFFFFFF 58 PFFF FF CFFF");
}

// The display text is the source letter, the role, the time, the date and then the automation
// line. Sources not listed in the cases, such as 0x02, show as "U".
TEST_F(AlarmLinesTest, DisplayTextCarriesSourceRoleTimeAndLine) {
  const struct {
    std::uint8_t source;
    const char* display;
  } cases[] = {
      {0x00, "A Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005"},
      {0x01, "C Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005"},
      {0x03, "M Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005"},
      {0x09, "I Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005"},
      {0xFE, "P Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005"},
      {0xFF, "S Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005"},
      {0x02, "U Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005"},
  };
  for (const auto& c : cases) {
    AlarmRec rec = MakeRec(kE130, c.source);
    FormatAutomationMessage(rec, {});
    EXPECT_STREQ(rec.displayText, c.display);
  }

  // The supervisor flag replaces the role word "Pri" with "Spv".
  SupervisorFlag = 1;
  AlarmRec rec = MakeRec(kE130);
  FormatAutomationMessage(rec, {});
  EXPECT_STREQ(rec.displayText, "P Spv 09:05:07 12/15/2026 01 1234 18 E130 01 C005");

  SupervisorFlag = 0;
  // Once a role source is set, the role word follows what it returns on each call.
  SetDisplayRoleSource(&TestRole);
  gRole = 2;
  FormatAutomationMessage(rec, {});
  EXPECT_STREQ(rec.displayText, "P Sec 09:05:07 12/15/2026 01 1234 18 E130 01 C005");
  gRole = 1;
  FormatAutomationMessage(rec, {});
  EXPECT_STREQ(rec.displayText, "P Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005");

  // Out-of-range time bytes widen the time; the text is cut at 59.
  std::memset(rec.localTime, 255, sizeof rec.localTime);
  FormatAutomationMessage58(rec);
  // The cut leaves room for the terminator: 59 characters plus the null fill kDisplayTextSize.
  EXPECT_EQ(std::strlen(rec.displayText), kDisplayTextSize - 1);
  EXPECT_EQ(std::string(rec.displayText), std::string("P Pri 255:255:255 255/255/2255 01 0000001234 58 E130 01 C005").substr(0, 59));
}

// High-speed events are described by their own texts, not the Contact ID table. When every status
// is set, the joined text is cut to its first 49 characters.
TEST_F(AlarmLinesTest, HighSpeedDescriptions) {
  const std::string allStatus =
      "SystemStatus  AC Loss  Low Battery  Poll Timeout Restore  Power On Reset  Comm Fail "
      "Restore  Telco Line Fault Restore  Walk Test Exit";
  const struct {
    Event event;
    std::uint8_t source;
    std::string text;
  } cases[] = {
      {kCommFail, 0xFE, "SystemStatus  Comm Fail"},
      {{0x35, 0x13, 0x55, 0x55, 0x60}, 0xFE, "SystemStatus  AC Loss Restore  Poll Timeout"},
      {{0x53, 0x55, 0x55, 0x55, 0x60}, 0xFE, "SystemStatus  Low Battery Restore"},
      {{0x55, 0x55, 0x51, 0x51, 0x60}, 0xFE, "SystemStatus  Telco Line Fault  Walk Test"},
      {{0x11, 0x31, 0x33, 0x53, 0x60}, 0xFE, allStatus.substr(0, 49)},
      {{0x00, 0xD0, 0x01, 0x0C, 0x00}, 0xFE, "Orvalink Registration"},
      {{0x00, 0xD0, 0x01, 0x0E, 0x00}, 0xFE, "Unauthorized Substitution"},
      {{0x00, 0xD0, 0x02, 0x0E, 0x00}, 0xFE, "Service Termination Alarm"},
      {{0x00, 0xD0, 0x02, 0x0C, 0x00}, 0xFE, "Diagnostic"},
      {{0x15, 0x55, 0x55, 0x55, 0x10}, 0xFE, "Duress"},
      {{0x51, 0x35, 0x55, 0x53, 0x10}, 0xFE, "Zone 9 Alarm10 Restore15 Restore"},
      {{0x55, 0x55, 0x55, 0x55, 0x20}, 0xFE, "Open"},
      {{0x55, 0x55, 0x55, 0x55, 0x30}, 0xFE, "Bypass"},
      {{0x55, 0x55, 0x55, 0x55, 0x40}, 0xFE, "Close"},
      {{0x55, 0x55, 0x55, 0x15, 0x50}, 0xFE, "Supervisory/Trouble  Master/Host Alarm"},
      {{0x55, 0x55, 0x55, 0x35, 0x50}, 0xFE, "Supervisory/Trouble  Master/Host Restore"},
      {{0x55, 0x55, 0x55, 0x55, 0x50}, 0xFE, "Supervisory/Trouble"},
      {{0x13, 0x55, 0x55, 0x51, 0x70}, 0xFE, "Zone 1 Alarm2 Restore8 Alarm"},
      {kAutoMode, 0xFF, "Automation Mode Set"},
      {kManualMode, 0xFF, "Manual Mode Set"},
      {{0x55, 0x55, 0x55, 0x55, 0x80}, 0xFE, "Unknown Message"},
      {{0x55, 0x55, 0x55, 0x55, 0x90}, 0xFE, "Test"},
      {{0x55, 0x55, 0x55, 0x55, 0xA0}, 0xFE, "Unknown Message"},
      {{0x55, 0x55, 0x55, 0x55, 0xF3}, 0xFE, "Unknown Message"},
  };
  for (const auto& c : cases) {
    AlarmRec rec = MakeRec(c.event, c.source);
    FormatAutomationMessage(rec, {});
    EXPECT_EQ(rec.description, c.text) << rec.automationText;
  }
}

// Descriptions come from the registered table. An event missing from it, or with a blank text,
// falls back to "CID translation for" plus the event number.
TEST_F(AlarmLinesTest, ContactIDDescriptionsComeFromTheTable) {
  LoadTable();
  const struct {
    Event event;
    std::string text;
  } cases[] = {
      {kE130, "Burglary"},
      {{0x10, 0x61, 0x00, 0x01, 0xB0}, "Low code"},  // event 061
      {{0x11, 0x32, 0x00, 0x01, 0xB0}, std::string(29, 'X')},
      {{0x11, 0x33, 0x00, 0x01, 0xB0}, "CID translation for 133"},  // blank text
      {{0x19, 0x99, 0x00, 0x01, 0xB0}, "CID translation for 999"},  // unknown event
      {{0x1A, 0xBC, 0x00, 0x01, 0xB0}, "CID translation for 1122"},  // not decimal digits
  };
  for (const auto& c : cases) {
    AlarmRec rec = MakeRec(c.event);
    FormatAutomationMessage(rec, {});
    EXPECT_EQ(rec.description, c.text) << rec.automationText;
  }
}

// With the second setting at 2, the description stays empty unless the report format is 2; the
// display text is unchanged either way.
TEST_F(AlarmLinesTest, HistorySaveTwoLeavesTheDescriptionEmptyExceptOnThe58Line) {
  LoadTable();
  AlarmRec rec = MakeRec(kE130);
  FormatAutomationMessage(rec, {0, 2});
  EXPECT_STREQ(rec.description, "");
  EXPECT_STREQ(rec.displayText, "P Pri 09:05:07 12/15/2026 01 1234 18 E130 01 C005");
  FormatAutomationMessage(rec, {2, 2});
  EXPECT_STREQ(rec.description, "Burglary");
}

// In direct mode the body type adds a suffix to the description: "(Delayed)" for a delayed alarm,
// "(Replaced-Updated)" for an update.
TEST_F(AlarmLinesTest, DirectModeMarksDelayedAndUpdatedAlarms) {
  LoadTable();
  DirectMode = 1;
  const struct {
    std::uint16_t bodyType;
    std::string text;
  } cases[] = {
      {kBodyAlarm, "Burglary"},
      {kBodyDelayedAlarm, "Burglary(Delayed)"},
      {kBodyUpdate, "Burglary(Replaced-Updated)"},
  };
  for (const auto& c : cases) {
    AlarmRec rec = MakeRec(kE130);
    SetBodyWord(rec, kBodyTypeOffset, c.bodyType);
    FormatAutomationMessage(rec, {});
    EXPECT_EQ(rec.description, c.text);
  }
  // Outside direct mode nothing is appended.
  DirectMode = 0;
  AlarmRec rec = MakeRec(kE130);
  SetBodyWord(rec, kBodyTypeOffset, kBodyDelayedAlarm);
  FormatAutomationMessage(rec, {});
  EXPECT_STREQ(rec.description, "Burglary");
}

// Without a table the message is shown once while lookups keep failing, and
// again after one has worked in between.
TEST_F(AlarmLinesTest, MissingTableShowsTheMessageOncePerFailingSpell) {
  platform::CaptureSink sink;
  platform::SetServiceTextSink(&sink);
  RunMode = 0;  // service: the message goes to the service texts
  LoadTable();
  AlarmRec rec = MakeRec(kE130);
  FormatAutomationMessage(rec, {});  // a lookup that works
  // Releasing the table makes each later lookup fail. Three failures in a row still give one
  // service text, and the description falls back to the number.
  gpCIDLookup.Release(lookup_.get());
  for (int i = 0; i < 3; ++i) FormatAutomationMessage(rec, {});
  EXPECT_STREQ(rec.description, "CID translation for 130");
  ASSERT_EQ(sink.ServiceTexts().size(), 1u);
  EXPECT_EQ(sink.ServiceTexts()[0],
            "FormatAlarmDisplay: Format: CID translation error.  Err: no Contact ID table ");

  // One working lookup ends the failing spell, so the next failure adds a second service text.
  gpCIDLookup.Claim(lookup_.get());
  FormatAutomationMessage(rec, {});
  gpCIDLookup.Release(lookup_.get());
  FormatAutomationMessage(rec, {});
  EXPECT_EQ(sink.ServiceTexts().size(), 2u);
  platform::SetServiceTextSink(nullptr);
}

}  // namespace
