/*
 * Fills an alarm history row from a finished record, one field at a time. The row is
 * value-initialised first, so unset fields and the bytes after copied texts are zero. Account
 * text, local time and the text copies come from the alarmrow helpers.
 */
#include "CentralStation/Alarms/AlarmHistoryRows.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "CentralStation/Alarms/AlarmRowFields.h"
#include "CentralStation/Alarms/SharedAlarmRows.h"

using namespace alarmrow;

namespace {

// The automation line's leading part taken when the record's prefix length
// cannot be right, and the most of the rest that is stored.
constexpr std::int32_t kDefaultPrefixLength = 8;
constexpr std::size_t kHistoryAutomationChars = 25;
// These asserts tie the sizes of the memcpy sources and targets, so each raw copy takes the whole
// field.
static_assert(sizeof AlarmRec::eventText == sizeof AlarmHistoryRow::rawData);
static_assert(sizeof AlarmRec::recordKey == sizeof AlarmHistoryRow::recordKey);

// The automation line without its receiver and account part.
std::string_view AutomationRest(const AlarmRec& rec) {
  std::int32_t prefix = rec.prefixLength;
  // A prefix below 0 or beyond the field (for example -1) falls back to 8. A prefix equal to the
  // field size leaves an empty rest.
  if (prefix < 0 || prefix > static_cast<std::int32_t>(kAutomationTextSize)) {
    prefix = kDefaultPrefixLength;
  }
  const std::size_t start = static_cast<std::size_t>(prefix);
  return FieldText(rec.automationText + start, kAutomationTextSize - start);
}

}  // namespace

void AlarmRecToHistoryRow(const AlarmRec& rec, std::int32_t queuePosition, AlarmHistoryRow& row) {
  row = AlarmHistoryRow{};
  AccountText(rec, row.account);
  // The bound of 26 leaves room for 25 characters and a terminator.
  CopyBounded(row.automationText, kHistoryAutomationChars + 1, AutomationRest(rec));
  row.rxLine = static_cast<std::int16_t>(rec.rxLine);
  row.source[0] = AlarmSourceLetter(rec.body[kAlarmSource]);
  row.time = LocalTimeOf(rec);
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
  // The record key is copied as raw bytes, so it keeps any zero bytes inside it.
  std::memcpy(row.recordKey, rec.recordKey, sizeof row.recordKey);
}
