/*
 * Copies a finished alarm record into a history row. The row is zeroed first, then each row field
 * is taken from one record field: the account becomes hex text, the year is counted from 2000, two
 * body words become numbers, and text fields are copied with bounded sizes. The helpers read
 * record texts that may fill their field without a terminator.
 */
#include "CentralStation/AlarmHistoryRows.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "CentralStation/SharedAlarmRows.h"
#include "foundation/TextBounds.h"

namespace {

constexpr std::size_t kBodyAlarmCity = 12;
constexpr std::size_t kBodyAlarmCsid = 14;
constexpr std::size_t kBodyAlarmAccount = 16;
constexpr int kLocalYearBase = 2000;
// The automation line's leading part taken when the record's prefix length
// cannot be right, and the most of the rest that is stored.
constexpr std::int32_t kDefaultPrefixLength = 8;
constexpr std::size_t kHistoryAutomationChars = 25;
// Makes the memcpy of the event text copy the whole field, no more and no less.
static_assert(sizeof AlarmRec::eventText == sizeof AlarmHistoryRow::rawData);

// A record text field that may lack its terminator.
std::string_view FieldText(const char* field, std::size_t size) {
  // strnlen stops at the first NUL or at `size`, so a field that is full and has no terminator
  // still yields all of its bytes.
  return std::string_view(field, strnlen(field, size));
}

template <std::size_t N, std::size_t M>
void CopyText(char (&to)[N], const char (&from)[M]) {
  CopyBounded(to, N, FieldText(from, M));
}

// The automation line without its receiver and account part.
std::string_view AutomationRest(const AlarmRec& rec) {
  std::int32_t prefix = rec.prefixLength;
  // A negative prefix, or one past the field, would start outside it, so such a value (for example
  // -1) is replaced by 8. A prefix equal to the field size gives an empty rest.
  if (prefix < 0 || prefix > static_cast<std::int32_t>(kAutomationTextSize)) {
    prefix = kDefaultPrefixLength;
  }
  const std::size_t start = static_cast<std::size_t>(prefix);
  return FieldText(rec.automationText + start, kAutomationTextSize - start);
}

}  // namespace

void AlarmRecToHistoryRow(const AlarmRec& rec, std::int32_t queuePosition, AlarmHistoryRow& row) {
  // Value-initialising first leaves every unset field zero, for example source[1], which
  // terminates the one-letter source.
  row = AlarmHistoryRow{};
  // Writes the two account bytes as four upper-case hex digits: 0x1A and 0x05 give "1A05".
  std::snprintf(row.account, sizeof row.account, "%2.2X%2.2X", rec.body[kBodyAlarmAccount],
                rec.body[kBodyAlarmAccount + 1]);
  // The bound of 26 leaves room for 25 characters and the terminator.
  CopyBounded(row.automationText, kHistoryAutomationChars + 1, AutomationRest(rec));
  row.rxLine = static_cast<std::int16_t>(rec.rxLine);
  row.source[0] = AlarmSourceLetter(rec.body[kAlarmSource]);
  // localTime[0] holds the year as an offset from 2000.
  row.time.year = static_cast<std::uint16_t>(rec.localTime[0] + kLocalYearBase);
  row.time.month = rec.localTime[1];
  row.time.day = rec.localTime[2];
  row.time.hour = rec.localTime[3];
  row.time.minute = rec.localTime[4];
  row.time.second = rec.localTime[5];
  row.csid = BodyWord(rec, kBodyAlarmCsid);
  row.city = BodyWord(rec, kBodyAlarmCity);
  CopyText(row.description, rec.description);
  CopyText(row.macText, rec.macText);
  row.queuePosition = queuePosition;
  CopyText(row.extraText, rec.displayText);
  row.type = static_cast<std::uint32_t>(rec.messageType);
  row.delay = static_cast<std::uint32_t>(rec.delay);
  std::memcpy(row.rawData, rec.eventText, sizeof row.rawData);
  row.origin = static_cast<std::int16_t>(rec.originBits);
  CopyText(row.peerIP, rec.peerIP);
  CopyText(row.localIP, rec.localIP);
  row.connectionKind = static_cast<std::uint32_t>(rec.connectionKind);
}
