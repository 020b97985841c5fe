#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

// The request link's packet (all words big-endian): 0..1 type, 2..3 primary
// city, 4..5 primary central-station id, 6..7 primary account, 8..9 packet
// sequence, 10..11 body length n, 12.. the body.

inline constexpr std::size_t kLinkHeaderSize = 12;
inline constexpr std::size_t kLinkPacketMax = 292;  // what a 296-byte request holds
inline constexpr std::size_t kLinkBodyMax = kLinkPacketMax - kLinkHeaderSize;

// Request and answer types.
inline constexpr std::uint16_t kLinkAlarm = 0x0001;
inline constexpr std::uint16_t kLinkFailureReport = 0x0002;
inline constexpr std::uint16_t kLinkCheckin = 0x0003;
inline constexpr std::uint16_t kLinkRegistration = 0x0004;
inline constexpr std::uint16_t kLinkAlarmAck = 0x8001;
inline constexpr std::uint16_t kLinkNotice = 0x8003;
inline constexpr std::uint16_t kLinkRegistrationAck = 0x8004;

// Body sizes.
inline constexpr std::size_t kAlarmBodySize = 25;
inline constexpr std::size_t kFailureBodySize = 12;
inline constexpr std::size_t kCheckinBodySize = 2;
inline constexpr std::size_t kVersionBodyMax = 29;
inline constexpr std::size_t kRegistrationBodySize = 22;
inline constexpr std::size_t kLinkEventCodeSize = 5;

// Alarm body (0001): primary city, CSID and account, the event code, the
// link's alarm sequence and alarm word, the send-attempt counter, two
// bytes 0, the time.
inline constexpr std::size_t kAlarmCityOffset = 0;
inline constexpr std::size_t kAlarmCSIDOffset = 2;
inline constexpr std::size_t kAlarmAccountOffset = 4;
inline constexpr std::size_t kAlarmCodeOffset = 6;
inline constexpr std::size_t kAlarmSequenceOffset = 11;
inline constexpr std::size_t kAlarmWordOffset = 13;
inline constexpr std::size_t kAlarmAttemptOffset = 15;
inline constexpr std::size_t kAlarmTimeOffset = 19;

// Failure report body (0002): check-in attempts, the last check-in error
// (32 bits, little-endian), the time of the check-in that failed.
inline constexpr std::size_t kFailureAttemptsOffset = 0;
inline constexpr std::size_t kFailureErrorOffset = 2;
inline constexpr std::size_t kFailureTimeOffset = 6;

// Plain check-in body (0003): the link state, 00 00 up, 80 11 otherwise.
inline constexpr std::uint8_t kCheckinLinkUp[kCheckinBodySize] = {0x00, 0x00};
inline constexpr std::uint8_t kCheckinLinkDown[kCheckinBodySize] = {0x80, 0x11};

// Registration body (0004): primary city, CSID and account, the secondary
// ones, the supervision open and close times (hours 16 bits, minutes,
// seconds), the PIN.
inline constexpr std::size_t kRegistrationPrimaryOffset = 0;
inline constexpr std::size_t kRegistrationSecondaryOffset = 6;
inline constexpr std::size_t kRegistrationOpenOffset = 12;
inline constexpr std::size_t kRegistrationCloseOffset = 16;
inline constexpr std::size_t kRegistrationPinOffset = 20;

// Event codes of the link's alarms.
inline constexpr std::uint8_t kRegistrationAlarmCode[kLinkEventCodeSize] = {0x55, 0x51, 0x55, 0x55, 0x60};
inline constexpr std::uint8_t kTestAlarmCode[kLinkEventCodeSize] = {0x55, 0x55, 0x55, 0x55, 0x90};

inline std::uint16_t GetBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void PutBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// A supervision or old-alarm time: hours, minutes, seconds. Off is hours
// 0xFFFF with minutes and seconds 255 (written as "999 99 99").
struct LinkTime {
  std::uint16_t hours = 0xFFFF;
  std::uint8_t minutes = 255;
  std::uint8_t seconds = 255;
  bool Off() const { return hours == 0xFFFF && minutes == 255 && seconds == 255; }
  bool operator==(const LinkTime&) const = default;
};
inline constexpr LinkTime kLinkTimeOff{};

// Parses "HHH MM SS": hours outside 0..65535 become 0xFFFF, minutes and
// seconds outside 0..255 become 255. With `inTable`, a time that is not one
// of SupervisionIntervalTable (24 h, 1 h, 5 min, 3 min, 1 min, 1 min 1 s,
// 1 min 2 s) is off. Text that is not three numbers is off.
LinkTime ParseLinkTime(const char* text, bool inTable);
// "%03d %02d %02d", off as "999 99 99"; out holds at least 10 bytes.
void FormatLinkTime(const LinkTime& time, char* out, std::size_t size);
// hours x 360 + minutes x 6 + seconds / 10: the time in 10-s cycles.
unsigned LinkTimeCycles(const LinkTime& time);
// The supervision interval in cycles: the time's cycles, plus 3 when the
// minutes are 1 and the seconds below 2; 0 when off.
unsigned SupervisionCycles(const LinkTime& supervisionOpen);
// The check-in countdown in cycles: the supervision cycles divided by 3.
std::uint16_t CheckinCountdown(const LinkTime& supervisionOpen);

// A request body's time: UTC month, day, the low byte of the full year
// (2026 is 0xEA), hour, minute, second of `now`, into out[6].
inline constexpr std::size_t kLinkBodyTimeSize = 6;
void PutLinkBodyTime(std::uint8_t* out, std::chrono::system_clock::time_point now);

// Writes a packet header into out[12].
void PutLinkHeader(std::uint8_t* out, std::uint16_t type, std::uint16_t city,
                   std::uint16_t csid, std::uint16_t account, std::uint16_t sequence,
                   std::uint16_t bodyLength);
