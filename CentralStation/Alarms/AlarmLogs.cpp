/*
 * Appends one text line per alarm event to dated files in the program folder. Each file name and
 * timestamp comes from one local-time reading of the clock, so a line always lands in the file its
 * stamp names. The CSV lines (LogAlarmsIn, LogAlarmsOut) pass the display text through
 * CsvTextField and end with the acknowledgement word. The AlarmExcept and AlarmRetry lines carry
 * the cut, control-free text unquoted. AppendLine opens, writes and closes the file on each call,
 * so no handle is held between calls.
 */
#include "CentralStation/Alarms/AlarmLogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/TextBounds.h"
#include "platform/Paths.h"

namespace {

constexpr std::size_t kLoggedTextBytes = 100;
constexpr std::size_t kAckWordOffset = 23;
// Indexed by kind; the range checks in LogAlarmsIn and LogAlarmsOut keep kind within these two and
// four entries.
constexpr const char* kInWords[] = {"Rcvd", "Gnrd"};
constexpr const char* kOutWords[] = {"Sent", "Retried", "Deleted", "Send Failed"};

std::string_view DisplayText(const AlarmRec& rec) {
  // strnlen stops at the end of the array when it holds no NUL.
  return std::string_view(rec.displayText, strnlen(rec.displayText, sizeof rec.displayText));
}

int AckWord(const AlarmRec& rec) { return BodyWord(rec, kAckWordOffset); }

// One write of the whole line to the end of the file, so concurrent writers
// never interleave inside a line.
bool AppendLine(const std::string& name, const std::string& line) {
  const std::string path = platform::HomeDir() + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
  // A short write counts as a failure, even though part of the line may already be in the file.
  return written == static_cast<ssize_t>(line.size());
}

std::string HourlyName(const char* stem, const platform::LocalTime& t) {
  char name[64];
  // %02d is only a minimum width, so the four-digit year prints whole: the stem, eight date
  // digits, a dash and two hour digits.
  std::snprintf(name, sizeof name, "%s%02d%02d%02d-%02d.csv", stem, t.month, t.day, t.year, t.hour);
  return name;
}

std::string DailyName(const char* stem, const platform::LocalTime& t) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%02d-%02d-%02d.log", stem, t.month, t.day, t.year);
  return name;
}

std::string CsvLine(const platform::LocalTime& t, const char* word, const AlarmRec& rec,
                    const char* beforeAck) {
  const std::string text = CsvTextField(DisplayText(rec));
  // A quoted field must follow its comma directly to read as one field.
  const char* gap = !text.empty() && text.front() == '"' ? "" : " ";
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %02d:%02d:%02d:%06d, ", t.month, t.day,
                t.year, t.hour, t.minute, t.second, t.millisecond);
  // Display text a,b with ack word 7 ends an in line as Rcvd,"a,b",  7, while text ab ends it as
  // Rcvd, ab,  7.
  return std::string(stamp) + word + "," + gap + text + "," + beforeAck +
         std::to_string(AckWord(rec)) + "\n";
}

std::string LogText(const AlarmRec& rec) {
  return ReplaceControls(CutUtf8(DisplayText(rec), kLoggedTextBytes));
}

}  // namespace

std::string CsvTextField(std::string_view text) {
  // The cut comes before the quoting so the closing quote is never cut off. The quoted field may
  // therefore run past 100 bytes by its quotes and doubled quotes.
  const std::string clean = ReplaceControls(CutUtf8(text, kLoggedTextBytes));
  if (clean.find_first_of(",\"") == std::string::npos) return clean;
  std::string quoted = "\"";
  for (char c : clean) {
    // say "hi", ok becomes "say ""hi"", ok".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool LogAlarmsIn(const AlarmRec& rec, int kind, const platform::Clock& clock) {
  if (!LogAlarms || kind < 0 || kind > kAlarmInGenerated) return false;
  const platform::LocalTime t = platform::ToLocalTime(clock.Now());
  return AppendLine(HourlyName("AlarmsIn", t), CsvLine(t, kInWords[kind], rec, "  "));
}

bool LogAlarmsOut(const AlarmRec& rec, int kind, const platform::Clock& clock) {
  if (!LogAlarms || kind < 0 || kind > kAlarmOutSendFailed) return false;
  const platform::LocalTime t = platform::ToLocalTime(clock.Now());
  return AppendLine(HourlyName("AlarmsOut", t), CsvLine(t, kOutWords[kind], rec, " "));
}

bool LogAlarmExcept(const AlarmRec& rec, const platform::Clock& clock) {
  const platform::LocalTime t = platform::ToLocalTime(clock.Now());
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, " deleted at %02d-%02d-%02d %02d:%02d:%02d\n", t.month,
                t.day, t.year, t.hour, t.minute, t.second);
  // The text comes first and the time after it, the reverse of the AlarmRetry line.
  return AppendLine(DailyName("AlarmExcept", t), LogText(rec) + stamp);
}

bool LogAlarmRetry(const AlarmRec& rec, const platform::Clock& clock) {
  const platform::LocalTime t = platform::ToLocalTime(clock.Now());
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %02d:%02d:%02d Retried ", t.month, t.day,
                t.year, t.hour, t.minute, t.second);
  return AppendLine(DailyName("AlarmRetry", t), stamp + LogText(rec) + "\n");
}

bool LogAlarmDropped(const AlarmRec& rec, const platform::Clock& clock) {
  return LogAlarms ? LogAlarmsOut(rec, kAlarmOutDeleted, clock) : LogAlarmExcept(rec, clock);
}
