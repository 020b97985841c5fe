/*
 * Turns the stored subscriber records into rows for the display list, with localized texts. Each
 * MAC, CS and city becomes hex text, and each status code, supervision period, last-heard time and
 * software version becomes a label. SupervisionText maps a period in seconds to a label through
 * two tables. BuildSubscriberDisplayList loads its strings first and then takes SubscriberListLock
 * and SubscriberDisplayLock, in that order. It then rebuilds SubscriberDisplayList from
 * SubscriberList, one row per record.
 */
#include <cstdio>
#include <cstring>

#include "data/PData.h"
#include "foundation/Language.h"
#include "foundation/LocalDateTime.h"
#include "foundation/ProcessRole.h"
#include "foundation/TimeStamp.h"
#include "foundation/Utf16.h"

namespace {

// A supervision period split into hours, minutes and seconds, with the language string id and the
// fallback text passed to LoadLangString. Table order matters: SupervisionText takes the first row
// that matches, so of the two 0:01:30 rows the earlier one is returned.
struct IntervalRow {
  unsigned hours, minutes, seconds;
  int stringId;
  const char16_t* text;
};
constexpr IntervalRow kSupervisionIntervalTable[] = {
    {24, 0, 0, 631, u"24 Hours"},
    {1, 0, 0, 630, u"1 Hour"},
    {0, 5, 0, 632, u"US UL Line 6  Min"},
    {0, 3, 0, 628, u"CN UL Line Lvl 3"},
    {0, 1, 30, 629, u"US UL Line 90 Sec"},
    {0, 1, 30, 627, u"CN UL Line Lvl 4"},
    {0, 1, 15, 626, u"CN UL Line Lvl 5"},
    {720, 0, 0, 761, u"30 Day"},
    {65535, 255, 255, 306, u"None"},
};
// Index of the "None" row, the last of the nine rows, used when the period is below 1 second.
constexpr int kNoneRow = 8;

// Exact second counts, tried only when no interval row matches the h/m/s split. A count of 255
// shows "None".
struct SecondsRow {
  std::int32_t seconds;
  int stringId;
  const char16_t* text;
};
constexpr SecondsRow kSupervisionSecondsTable[] = {
    {21600, 737, u"6 Hour"}, {360, 738, u"6 Minutes"}, {200, 739, u"200 Seconds"}, {255, 306, u"None"}};

// Compared whole against the record's version text; an equal text is shown as N/A.
constexpr char kUnknownVersion[] = "65535.65535.65535";
constexpr std::size_t kLastHeardLimit = 21;
constexpr std::size_t kStatusDetailLimit = 99;

// Four zero-padded uppercase hex digits, e.g. 0x2A gives "002A". The 8-byte buffer holds the 4
// digits and the terminating NUL.
std::string Hex4(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

// Takes the text by value and builds a new string from what CutUtf16 returns for `limit`.
std::u16string Cut(std::u16string text, std::size_t limit) {
  return std::u16string(CutUtf16(text, limit));
}

}  // namespace

namespace PData {

// Zero or negative seconds give "None". Otherwise the h/m/s split is looked up first, then the raw
// count in the seconds table. A positive period found in neither table falls back to row 0, "24
// Hours". For example, 200 seconds, whose split matches no interval row, is found in the seconds
// table as "200 Seconds".
std::u16string SupervisionText(std::int32_t seconds) {
  const IntervalRow* row = &kSupervisionIntervalTable[kNoneRow];
  if (seconds >= 1) {
    unsigned h = 0, m = 0, s = 0;
    SecondsToHMS(static_cast<unsigned>(seconds), h, m, s);
    // Reset so that a failed search can be told apart from the "None" default.
    row = nullptr;
    for (const IntervalRow& r : kSupervisionIntervalTable) {
      if (r.hours == h && r.minutes == m && r.seconds == s) {
        row = &r;
        break;
      }
    }
    if (row == nullptr) {
      for (const SecondsRow& r : kSupervisionSecondsTable) {
        if (r.seconds == seconds) return LoadLangString(r.stringId, r.text);
      }
      row = &kSupervisionIntervalTable[0];
    }
  }
  return LoadLangString(row->stringId, row->text);
}

void BuildSubscriberDisplayList() {
  // Localized strings are loaded once per rebuild, before any lock is taken, and not once per row.
  const std::u16string enabled = LoadLangString(291, u"Enabled");
  const std::u16string deleted = LoadLangString(316, u"Deleted");
  const std::u16string sub = LoadLangString(315, u"Sub");
  const std::u16string commFail = LoadLangString(265, u"Comm Fail");
  const std::u16string ok = LoadLangString(202, u"OK");
  const std::u16string notAvailable = LoadLangString(380, u"N/A");
  const std::u16string recvFail = LoadLangString(747, u"Recv Fail");
  const bool supervisor = SupervisorFlag == 1;

  // The recursive list lock is always taken before the display lock. Any other code that holds
  // both must keep the same order or the two can deadlock.
  std::lock_guard<std::recursive_mutex> listLock(SubscriberListLock);
  std::lock_guard<std::mutex> displayLock(SubscriberDisplayLock);
  SubscriberDisplayList.clear();
  SubscriberDisplayList.reserve(SubscriberList.size());
  for (const SubscriberRec& rec : SubscriberList) {
    Subscriber row;
    row.subscriberId = rec.subscriberId;
    // 13 bytes: twelve hex digits for the six MAC bytes plus the NUL.
    char mac[13];
    std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", rec.mac[0], rec.mac[1], rec.mac[2],
                  rec.mac[3], rec.mac[4], rec.mac[5]);
    row.macText = mac;
    row.csText = Hex4(rec.csid);
    row.cityText = Hex4(rec.city);
    // The account field need not be NUL-terminated; strnlen stops at its 4 bytes.
    row.accountText = std::string(rec.account, strnlen(rec.account, 4));
    row.accountStatusCode = rec.status;
    row.lastIpText = std::string(rec.ipText, strnlen(rec.ipText, sizeof rec.ipText));
    // Codes 1/101, 0/100 and 3/103 share a label. Any other code leaves the text empty, while
    // accountStatusCode still holds the raw value.
    switch (rec.status) {
      case 1: case 101: row.accountStatusText = enabled; break;
      case 0: case 100: row.accountStatusText = deleted; break;
      case 3: case 103: row.accountStatusText = sub; break;
      default: break;
    }
    // Supervisor mode: state 1 shows Comm Fail with an N/A detail, and any other state shows OK or
    // Recv Fail by receiveStatus. Otherwise a record without a positive period shows N/A.
    if (supervisor) {
      if (rec.supervisionState == 1) {
        row.statusText = commFail;
        row.statusDetailText = notAvailable;
      } else {
        row.statusDetailText = Cut(rec.statusText, kStatusDetailLimit);
        row.statusText = rec.receiveStatus == 1 ? ok : recvFail;
      }
    } else if (rec.supervisionSeconds <= 0) {
      row.statusText = notAvailable;
    } else {
      row.statusText = rec.supervisionState == 1 ? commFail : ok;
    }
    row.supervisionText = SupervisionText(rec.supervisionSeconds);
    platform::LocalTime t{rec.lastTime.year, rec.lastTime.month, rec.lastTime.day,
                          rec.lastTime.hour, rec.lastTime.minute, rec.lastTime.second, 0};
    std::u16string heard;
    // A time that FormatLocalDateTime rejects is shown as N/A instead of partial text.
    row.lastHeardText = FormatLocalDateTime(t, heard) ? Cut(heard, kLastHeardLimit) : notAvailable;
    std::string version(rec.versionText, strnlen(rec.versionText, sizeof rec.versionText));
    // softwareVersionText is narrow, so the N/A label is converted to UTF-8.
    row.softwareVersionText = version == kUnknownVersion ? ToUtf8(notAvailable) : version;
    SubscriberDisplayList.push_back(std::move(row));
  }
}

}  // namespace PData
