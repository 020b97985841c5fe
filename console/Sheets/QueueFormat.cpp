/*
 * Builds the text and colour of each cell in the command-queue and QOS grids from raw records.
 * Session-request cells depend on the request type. QOS cells depend on the message type, and for
 * types 20 and 21 also on the radio technology, so the listed type codes decide whether a column
 * shows a value or "N/A".
 */
#include "console/Sheets/QueueFormat.h"

#include <cstdio>
#include <cstring>

#include "foundation/LocalDateTime.h"

namespace {

bool IsAny(std::uint32_t type, std::initializer_list<std::uint32_t> list) {
  for (std::uint32_t t : list)
    if (t == type) return true;
  return false;
}

}  // namespace

std::string RequestActionText(int type) {
  static const char* const kActions[] = {"Account Status Change", "Session Request", "FTP/Telnet",
                                         "Test Alarm",            "Update Code",     "Configuration Change",
                                         "Reset"};
  // The type is 1-based into the table. For example, 4 gives "Test Alarm".
  return type >= 1 && type <= 7 ? kActions[type - 1] : "Unknown Command";
}

std::string RequestDataText(const SessionRequestRec& rec) {
  const std::uint8_t value = rec.data[0];
  switch (rec.type) {
    case 1:
    case 4: return std::to_string(value);
    case 2: return "Session Request Data";
    case 3:
      // Bit 0 of the first data byte is Telnet and bit 1 is FTP. For example, 3 gives "Telnet
      // Enabled, FTP Enabled" and 2 gives "Telnet Disabled, FTP Enabled".
      return std::string(value & 1 ? "Telnet Enabled" : "Telnet Disabled") +
             (value & 2 ? ", FTP Enabled" : ", FTP Disabled");
    case 5:
    case 6:
    case 7: {
      const char* text = reinterpret_cast<const char*>(rec.data);
      // strnlen caps the read at the data size, so text without a terminator still stops at the
      // buffer's end.
      return std::string(text, strnlen(text, SessionRequestRec::kDataSize));
    }
    default: return "";
  }
}

std::u16string RequestExpiryText(const SessionRequestRec& rec) {
  if (rec.expirySet == 0) return u"N/A";
  const platform::LocalTime t{rec.expiryTime.year, rec.expiryTime.month, rec.expiryTime.day,
                              rec.expiryTime.hour, rec.expiryTime.minute, rec.expiryTime.second, 0};
  std::u16string out;
  return FormatLocalDateTime(t, out) ? out : u"N/A";
}

std::string FormatVoltage(std::uint32_t value) {
  if (value == 0) return "0.000";
  char digits[16];
  // The digits are padded to five, then a point goes before the last three. For example, 12345
  // gives "12.345", 567 gives "00.567", and 1234567 gives "1234.567".
  std::snprintf(digits, sizeof digits, "%05u", value);
  std::string text = digits;
  text.insert(text.size() - 3, ".");
  return text;
}

std::string FormatLevel(std::uint32_t value) {
  return value == 0 ? "0" : "-" + std::to_string(value);
}

std::string MessageTypeText(const QOSSummaryRec& r) {
  if (IsAny(r.messageType, {2, 3})) return "2G";
  if (IsAny(r.messageType, {8, 9})) return "4G";
  if (IsAny(r.messageType, {18, 19})) return "CDMA";
  if (IsAny(r.messageType, {20, 21})) {
    switch (r.radioTechnology) {
      case 4: return "LTE";
      case 3: return "CDMA";
      case 1: return "3G";
      case 0: return "2G";
      default: return "N/A";
    }
  }
  return "N/A";
}

std::string LineVoltageText(const QOSSummaryRec& r) {
  return IsAny(r.messageType, {8, 9, 18, 19, 20, 21}) ? "N/A" : FormatVoltage(r.lineVoltage);
}

std::string BatteryVoltageText(const QOSSummaryRec& r) {
  if (IsAny(r.messageType, {8, 9, 20, 21})) return "N/A";
  // For types 18 and 19, an all-ones battery value shows as "N/A" instead of a huge voltage.
  if (IsAny(r.messageType, {18, 19}) && r.batteryVoltage == 0xFFFFFFFFu) return "N/A";
  return FormatVoltage(r.batteryVoltage);
}

std::string FiveBarText(const QOSSummaryRec& r) {
  // The five-bar value is shown only when types 20 and 21 report radio technology 4, the one
  // MessageTypeText names "LTE".
  return IsAny(r.messageType, {20, 21}) && r.radioTechnology == 4 ? std::to_string(r.fiveBars) : "N/A";
}

std::string QOSTimeText(const QOSSummaryRec& r) {
  char text[40];
  // Each field prints at least two digits, in the order time, then month/day/year.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%02d", r.time.hour, r.time.minute,
                r.time.second, r.time.month, r.time.day, r.time.year);
  return text;
}

QColor SignalColour(int v) {
  // Values between the ranges, such as -102 or -10, get an invalid QColor, which leaves the cell
  // uncoloured.
  if (v >= -99 && v <= -20) return QColor(0, 128, 0);
  if ((v >= -150 && v <= -105) || v == 0) return QColor(255, 0, 0);
  return QColor();
}
