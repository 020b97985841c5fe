/*
 * Turns queued alarm records into display texts and picks the record an operator handles next,
 * with no widget code. The copy functions take the queue lock only if it is free at once, so a
 * poll never waits, and they hand back plain copies. DisplayWaitingAlarm instead waits for the
 * lock because it changes a record. In every scan here, a null pointer ends the record list.
 */
#include "console/AlarmRows.h"

#include <cstdio>
#include <cstring>

#include "CentralStation/Dispatcher/CentralStation.h"

namespace {

// The text of a fixed field up to its first zero, at most `limit` bytes.
std::string FieldText(const char* field, std::size_t size, std::size_t limit) {
  // Example: a 16-byte field with limit 12 is read up to 12 bytes, stopping sooner at a zero.
  const std::size_t room = size < limit ? size : limit;
  return std::string(field, strnlen(field, room));
}

std::string StatusText(int state) {
  switch (state) {
    case 0: return "OK";
    case 1: return "New Alarm";
    case 2: return "Attempting...";
    case -2: return "Failed - MAS";
    case -1: return "Failed - Device";
    // Any other state leaves the status cell empty.
    default: return "";
  }
}

// The automation's answer as printable characters, at most 9.
std::string AnswerText(const std::uint8_t* answer) {
  std::string text;
  // Stops at the first zero or one byte short of the answer field; bytes outside printable ASCII
  // show as dots.
  for (std::size_t i = 0; i < kAutomationAnswerSize - 1 && answer[i] != 0; ++i) {
    text.push_back(answer[i] >= 0x20 && answer[i] < 0x7F ? static_cast<char>(answer[i]) : '.');
  }
  return text;
}

}  // namespace

AlarmCommRow MakeAlarmCommRow(const AlarmRec& rec) {
  AlarmCommRow row;
  char text[64];
  row[0] = FieldText(rec.macText, sizeof rec.macText, 12);
  const std::uint8_t* b = rec.body;
  // Every digit in hexadecimal, so that a byte that is not BCD still gives
  // five characters.
  std::snprintf(text, sizeof text, "%01X%01X%01X%01X%01X", b[13] >> 4, b[13] & 0xF, b[14] & 0xF,
                b[15] >> 4, b[15] & 0xF);
  // Example: bytes 13 to 15 of 0x01, 0x23, 0x45 give 01345; the high nibble of byte 14 is never
  // shown.
  row[3] = text;
  std::snprintf(text, sizeof text, "%2.2X%2.2X", b[16], b[17]);
  row[4] = text;
  const std::uint8_t* t = rec.localTime;
  std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%02d", t[3], t[4], t[5], t[1], t[2], t[0]);
  row[5] = text;
  row[6] = FieldText(rec.peerIP, sizeof rec.peerIP, 20);
  // A zero peer port leaves its cell empty. The automation port is printed even when zero, and its
  // answer shows only for a nonzero port.
  if (rec.peerPort != 0) row[7] = std::to_string(rec.peerPort);
  row[8] = StatusText(rec.automationState);
  row[9] = FieldText(rec.automationText, sizeof rec.automationText, 29);
  row[10] = std::to_string(rec.automationPort);
  if (rec.automationPort != 0) row[11] = AnswerText(rec.automationAnswer);
  return row;
}

StatusShade StatusShadeFor(int automationState) {
  return automationState == 0 ? StatusShade::kGreen : StatusShade::kSilver;
}

int FirstWaitingAlarm(const std::vector<AlarmRecPtr>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const AlarmRec* rec = records[i].get();
    if (rec == nullptr) break;
    if ((rec->flags & kAlarmAcknowledged) == 0 && IsAlarmReadyToSend(*rec)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool CopyAlarmCommRows(AlarmQueue& queue, std::vector<AlarmCommCopy>& rows) {
  AlarmQueueLock lock(queue, std::try_to_lock);
  // On a busy lock, rows keeps its old contents, so the caller can go on showing the last copy.
  if (!lock.OwnsLock()) return false;
  rows.clear();
  rows.reserve(lock.Records().size());
  for (const AlarmRecPtr& rec : lock.Records()) {
    if (rec == nullptr) break;
    rows.push_back({MakeAlarmCommRow(*rec), rec->automationState});
  }
  return true;
}

bool CopyWaitingAlarm(AlarmQueue& queue, std::string& display, std::string& description, bool& busy) {
  AlarmQueueLock lock(queue, std::try_to_lock);
  // busy is set before any return, so the caller can tell a busy lock from an empty queue.
  busy = !lock.OwnsLock();
  if (busy) return false;
  const int index = FirstWaitingAlarm(lock.Records());
  if (index < 0) return false;
  const AlarmRec& rec = *lock.Records()[index];
  display = FieldText(rec.displayText, sizeof rec.displayText, sizeof rec.displayText);
  description = FieldText(rec.description, sizeof rec.description, sizeof rec.description);
  return true;
}

bool DisplayWaitingAlarm(AlarmQueue& queue) {
  // Unlike the copy functions, this waits for the lock, since it changes the record.
  AlarmQueueLock lock(queue);
  const int index = FirstWaitingAlarm(lock.Records());
  if (index < 0) return false;
  AlarmRec& rec = *lock.Records()[index];
  MarkAlarmDisplayed(rec);
  lock.Keep(rec);
  return true;
}

void MarkAlarmDisplayed(AlarmRec& rec) {
  rec.flags |= kAlarmAcknowledged | kAlarmDelivered;
  if (rec.sharedId.IsSet()) rec.flags |= kAlarmComplete;
}

bool AlarmHistoryGate::MayStart(bool databaseOK) {
  if (busy_) {
    // Example: busy with refused_ at 10, this call makes it 11, clears busy and still refuses; the
    // following call may start a read.
    if (++refused_ >= 11) {
      busy_ = false;
      refused_ = 0;
    }
    return false;
  }
  refused_ = 0;
  // Busy is not set here: the caller must call Started once the read is made.
  return databaseOK;
}

// 3000 lines drop nothing; 3001 lines drop 500.
int MemoLinesToDrop(int lineCount) { return lineCount > 3000 ? 500 : 0; }
