/*
 * Converts the request link's times between ini text, wire fields and 10-second cycles, and writes
 * the packet header and body timestamp. ParseLinkTime clamps each field and can limit a time to
 * the supervision table; SupervisionCycles and CheckinCountdown turn a parsed supervision time
 * into cycle counts.
 */
#include "CentralStation/NetService/LinkPacket.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr LinkTime kSupervisionIntervalTable[] = {
    {24, 0, 0}, {1, 0, 0}, {0, 5, 0}, {0, 3, 0}, {0, 1, 0}, {0, 1, 1}, {0, 1, 2},
};

}  // namespace

LinkTime ParseLinkTime(const char* text, bool inTable) {
  long hours = 0, minutes = 0, seconds = 0;
  if (text == nullptr || std::sscanf(text, "%ld %ld %ld", &hours, &minutes, &seconds) != 3) {
    return kLinkTimeOff;
  }
  LinkTime time;
  // Clamping to the off values means an out-of-range field can never match a table entry, so with
  // inTable such a time ends off.
  time.hours = (hours < 0 || hours > 0xFFFF) ? 0xFFFF : static_cast<std::uint16_t>(hours);
  time.minutes = (minutes < 0 || minutes > 255) ? 255 : static_cast<std::uint8_t>(minutes);
  time.seconds = (seconds < 0 || seconds > 255) ? 255 : static_cast<std::uint8_t>(seconds);
  if (!inTable) return time;
  for (const LinkTime& entry : kSupervisionIntervalTable) {
    if (entry == time) return time;
  }
  return kLinkTimeOff;
}

void FormatLinkTime(const LinkTime& time, char* out, std::size_t size) {
  if (time.Off()) {
    std::snprintf(out, size, "999 99 99");
  } else {
    std::snprintf(out, size, "%03d %02d %02d", time.hours, time.minutes, time.seconds);
  }
}

unsigned LinkTimeCycles(const LinkTime& time) {
  // Example: 5 min is 30 cycles; seconds below 10 add nothing.
  return time.hours * 360u + time.minutes * 6u + time.seconds / 10u;
}

unsigned SupervisionCycles(const LinkTime& supervisionOpen) {
  if (supervisionOpen.Off()) return 0;
  unsigned cycles = LinkTimeCycles(supervisionOpen);
  // Both 1 min and 1 min 1 s give 6 + 3 = 9 cycles, while 1 min 2 s stays at 6; the check-in
  // countdown is then 3 or 2.
  if (supervisionOpen.minutes == 1 && supervisionOpen.seconds < 2) cycles += 3;
  return cycles;
}

std::uint16_t CheckinCountdown(const LinkTime& supervisionOpen) {
  return static_cast<std::uint16_t>(SupervisionCycles(supervisionOpen) / 3);
}

void PutLinkBodyTime(std::uint8_t* out, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // tm_mon counts from 0, so January goes as 1; every field is UTC, from gmtime_r.
  out[0] = static_cast<std::uint8_t>(utc.tm_mon + 1);
  out[1] = static_cast<std::uint8_t>(utc.tm_mday);
  out[2] = static_cast<std::uint8_t>((utc.tm_year + 1900) & 0xFF);
  out[3] = static_cast<std::uint8_t>(utc.tm_hour);
  out[4] = static_cast<std::uint8_t>(utc.tm_min);
  out[5] = static_cast<std::uint8_t>(utc.tm_sec);
}

void PutLinkHeader(std::uint8_t* out, std::uint16_t type, std::uint16_t city,
                   std::uint16_t csid, std::uint16_t account, std::uint16_t sequence,
                   std::uint16_t bodyLength) {
  PutBE16(out, type);
  PutBE16(out + 2, city);
  PutBE16(out + 4, csid);
  PutBE16(out + 6, account);
  PutBE16(out + 8, sequence);
  PutBE16(out + 10, bodyLength);
}
