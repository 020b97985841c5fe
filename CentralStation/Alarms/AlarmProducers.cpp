/*
 * Builds alarm records and adds them to the global alarm queue. These are receiver-made event
 * alarms, with optional event text, and update alarms rebuilt from a communicator's body. Each
 * producer reads the queue pointer once and returns kAlarmNoQueue when there is none. Otherwise it
 * takes the time from the queue's clock and returns the result of AlarmQueue::Add, which formats,
 * logs and keeps or stores the record.
 */
#include <algorithm>
#include <cstring>
#include <ctime>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "foundation/HexText.h"
#include "foundation/TextBounds.h"
#include "foundation/TimeStamp.h"
#include "foundation/Trace.h"

namespace {

void SetLocalTime(AlarmRec& rec, std::chrono::system_clock::time_point now) {
  const platform::LocalTime t = platform::ToLocalTime(now);
  // The year is stored as its offset from 2000, and each field is narrowed to one byte.
  const int fields[kLocalTimeSize] = {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second};
  for (std::size_t i = 0; i < kLocalTimeSize; ++i) rec.localTime[i] = static_cast<std::uint8_t>(fields[i]);
}

// Body bytes 27-32 = the UTC time of `now`, byte 33 = 0, byte 34 = `source`.
void StampBody(AlarmRec& rec, std::chrono::system_clock::time_point now, std::uint8_t source) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // gmtime_r gives years since 1900 and months from 0, hence the +1900 and +1 below.
  gmtime_r(&secs, &tm);
  StampAlarmReception(rec.body, sizeof rec.body,
                      UtcTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec});
  // FormatAutomationMessage reads this byte to give a receiver-made mode event its RCVB line.
  rec.body[kAlarmSource] = source;
}

AlarmRecPtr MakeEventAlarm(const platform::Clock& clock, const EventCode& event,
                           std::uint16_t account, std::uint16_t city, std::uint16_t csid,
                           const std::uint8_t* mac, std::uint16_t flags,
                           std::uint32_t receiverNumber, std::uint32_t groupNumber) {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->automationState = kAutomationStateMade;
  rec->flags = flags;
  SetBodyWord(*rec, kAlarmPanelIds, city);
  SetBodyWord(*rec, kAlarmPanelIds + 2, csid);
  SetBodyWord(*rec, kAlarmPanelIds + 4, account);
  std::copy(event.begin(), event.end(), rec->body + kAlarmEventCode);
  if (mac != nullptr) MACToText(mac, rec->macText);
  // One clock reading stamps both the local time and the UTC body time, so they agree.
  const auto now = clock.Now();
  SetLocalTime(*rec, now);
  StampBody(*rec, now, kAlarmSourceReceiver);
  rec->receiverNumber = receiverNumber;
  rec->groupNumber = groupNumber;
  return rec;
}

}  // namespace

int GenEventAlarm(const EventCode& event, std::uint16_t account, std::uint16_t city,
                  std::uint16_t csid, const std::uint8_t* mac, std::uint16_t flags,
                  std::uint32_t receiverNumber, std::uint32_t groupNumber) {
  AlarmQueue* queue = gpAlarmQueue;
  if (queue == nullptr) return kAlarmNoQueue;
  return queue->Add(MakeEventAlarm(queue->Clock(), event, account, city, csid, mac, flags,
                                   receiverNumber, groupNumber));
}

int GenEventAlarmText(const EventCode& event, std::uint16_t account, std::uint16_t city,
                      std::uint16_t csid, const std::uint8_t* mac, std::uint16_t flags,
                      std::uint32_t receiverNumber, std::uint32_t groupNumber,
                      std::string_view text, std::uint16_t originBits) {
  AlarmQueue* queue = gpAlarmQueue;
  if (queue == nullptr) return kAlarmNoQueue;
  AlarmRecPtr rec = MakeEventAlarm(queue->Clock(), event, account, city, csid, mac, flags,
                                   receiverNumber, groupNumber);
  // At most kEventTextSize bytes are copied; longer text is cut.
  std::memcpy(rec->eventText, text.data(), std::min(text.size(), kEventTextSize));
  rec->originBits = originBits;
  return queue->Add(std::move(rec));
}

int GenAlarmDelayedFromUpdate(std::uint8_t* body, std::string_view macText,
                              std::uint32_t receiverNumber, std::uint32_t groupNumber) {
  // Cut to one less than the MAC field's size before the trace and the copy below.
  const std::string_view mac = macText.substr(0, kMACTextSize - 1);
  TracePrintf(0, "CenSta:  MAC %.12s GenAlarmDelayedFromUpdate",
              std::string(mac).c_str());
  // The caller's body is marked as an update, high byte first, before the queue check, so it is
  // changed even when kAlarmNoQueue is returned.
  body[kBodyTypeOffset] = static_cast<std::uint8_t>(kBodyUpdate >> 8);
  body[kBodyTypeOffset + 1] = static_cast<std::uint8_t>(kBodyUpdate & 0xFF);
  AlarmQueue* queue = gpAlarmQueue;
  if (queue == nullptr) return kAlarmNoQueue;
  const platform::Clock& clock = queue->Clock();
  const auto now = clock.Now();
  AlarmRecPtr rec = MakeAlarmRec();
  std::memcpy(rec->body, body, kAlarmDataSize);
  StampBody(*rec, now, kAlarmSourceCommunicator);
  // The delay is read from the copied body, then turned into a due time measured from the queue's
  // clock.
  rec->delay = BodyWord(*rec, kAlarmDelay);
  rec->dueTime = GetTimeAfter(rec->delay, clock);
  CopyBounded(rec->macText, sizeof rec->macText, mac);
  rec->receiverNumber = receiverNumber;
  rec->groupNumber = groupNumber;
  // As kRecTypeUpdate, Add stores it in the shared-alarm table (finished at once in manual mode)
  // and still queues it, unlike a delayed alarm, which is kept only in the database.
  rec->messageType = kRecTypeUpdate;
  SetLocalTime(*rec, now);
  rec->automationState = kAutomationStateUpdate;
  rec->flags = kFlagsUpdateAlarm;
  return queue->Add(std::move(rec));
}
