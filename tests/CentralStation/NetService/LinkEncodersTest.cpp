// The request link's body encoders, byte for byte against the bodies the
// link queued for the same fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CentralStation/NetService/LinkEncoders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the string two hex digits at a time, so "0C10" gives {0x0C, 0x10}; a lone trailing digit
// is ignored because the loop needs a full pair, and a non-hex pair makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

constexpr std::uint16_t kCity = 0x12, kCsid = 0x34, kAccount = 4660;
// 16 December 2026, 04:05:06 UTC, as a body carries it.
constexpr std::uint8_t kTime[kLinkBodyTimeSize] = {12, 16, 0xEA, 4, 5, 6};

// The brace initialiser zeroes `code` first, so a code shorter than the array leaves its remaining
// bytes zero. For example, {0xAB, 0xCD} shows in the body as ABCD followed by zeros.
LinkAlarmFields Alarm(std::initializer_list<std::uint8_t> code, std::uint16_t sequence) {
  LinkAlarmFields alarm{kCity, kCsid, kAccount, {}, sequence, 2, {}};
  std::copy(code.begin(), code.end(), alarm.code);
  std::copy(kTime, kTime + kLinkBodyTimeSize, alarm.time);
  return alarm;
}

// The primary city, CSID and account are always the file's constants. The parameters fill only the
// secondary slots, so a case can set a secondary equal to the primary.
LinkRegistrationFields Registration(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
                                    const char* open, const char* close, std::uint16_t pin) {
  LinkRegistrationFields r;
  r.city = kCity;
  r.csid = kCsid;
  r.account = kAccount;
  r.secondary[0] = city;
  r.secondary[1] = csid;
  r.secondary[2] = account;
  r.supervisionOpen = ParseLinkTime(open, true);
  r.supervisionClose = ParseLinkTime(close, true);
  r.pin = pin;
  return r;
}

using Encoder = std::function<std::size_t(std::uint8_t* body, std::size_t size)>;

// Each lambda captures its fields by value, so a table entry stays usable after the temporary it
// was built from is gone.
Encoder Encode(const LinkAlarmFields& f) {
  return [f](std::uint8_t* b, std::size_t n) { return EncodeLinkAlarm(f, b, n); };
}
Encoder Encode(const LinkFailureFields& f) {
  return [f](std::uint8_t* b, std::size_t n) { return EncodeLinkFailureReport(f, b, n); };
}
Encoder Encode(const LinkRegistrationFields& f) {
  return [f](std::uint8_t* b, std::size_t n) { return EncodeLinkRegistration(f, b, n); };
}
Encoder EncodeCheckin(bool linkUp) {
  return [linkUp](std::uint8_t* b, std::size_t n) { return EncodeLinkCheckin(linkUp, b, n); };
}
// The hex is converted once, when the entry is built, not on every call.
Encoder EncodeVersion(const std::string& hex) {
  return [data = FromHex(hex)](std::uint8_t* b, std::size_t n) {
    return EncodeLinkVersionCheckin(data.data(), data.size(), b, n);
  };
}

// Takes the alarm by value and replaces only its time, keeping code and sequence.
LinkAlarmFields OnAnotherDay(LinkAlarmFields alarm) {
  const std::uint8_t time[kLinkBodyTimeSize] = {1, 25, 0xEB, 4, 12, 6};
  std::copy(time, time + kLinkBodyTimeSize, alarm.time);
  return alarm;
}

// Attempts go out big-endian and the error little-endian. For example, Failure(3, -2007) gives
// 0003, then -2007 = 0xFFFFF829 as 29 F8 FF FF, then the check-in time.
LinkFailureFields Failure(std::uint16_t attempts, std::int32_t error) {
  LinkFailureFields failure{attempts, error, {}};
  std::copy(kTime, kTime + kLinkBodyTimeSize, failure.checkinTime);
  return failure;
}

struct Case {
  const char* name;
  Encoder encode;
  const char* body;  // hex
};

// Put in every secondary slot, this value gives the FFFFFFFFFFFF run of a registration without a
// secondary.
constexpr std::uint16_t kOff = 0xFFFF;

// Each entry pairs an encoder with its expected body. The last entry shows that a secondary equal
// to the primary is sent like no secondary. The "cut" entry shows that a longer version string is
// cut off at the body's size.
const Case kCases[] = {
    {"registration alarm", Encode(Alarm({0x55, 0x51, 0x55, 0x55, 0x60}, 1)),
     "001200341234555155556000010002000000000C10EA040506"},
    {"test alarm", Encode(Alarm({0x55, 0x55, 0x55, 0x55, 0x90}, 2)),
     "001200341234555555559000020002000000000C10EA040506"},
    {"alarm with two code bytes", Encode(Alarm({0xAB, 0xCD}, 3)),
     "001200341234ABCD00000000030002000000000C10EA040506"},
    {"alarm without a code", Encode(Alarm({}, 4)),
     "001200341234000000000000040002000000000C10EA040506"},
    {"test alarm on another day", Encode(OnAnotherDay(Alarm({0x55, 0x55, 0x55, 0x55, 0x90}, 6))),
     "001200341234555555559000060002000000000119EB040C06"},
    {"failure report after three tries", Encode(Failure(3, -2007)), "000329F8FFFF0C10EA040506"},
    {"check-in, link up", EncodeCheckin(true), "0000"},
    {"check-in, link not up", EncodeCheckin(false), "8011"},
    {"version check-in", EncodeVersion("0004302E302E303B4C696E757820362E31382E34342D"),
     "0004302E302E303B4C696E757820362E31382E34342D"},
    {"version check-in cut to its size",
     EncodeVersion("0004302E302E303B4C696E757820362E31382E34342D6162636465666768696A"),
     "0004302E302E303B4C696E757820362E31382E34342D61626364656667"},
    {"registration, no secondary",
     Encode(Registration(kOff, kOff, kOff, "024 00 00", "024 00 00", 0xFFFF)),
     "001200341234FFFFFFFFFFFF0018000000180000FFFF"},
    {"registration with a PIN",
     Encode(Registration(kOff, kOff, kOff, "024 00 00", "024 00 00", 0xBEEF)),
     "001200341234FFFFFFFFFFFF0018000000180000BEEF"},
    {"registration with a secondary, seconds below 5 sent as 0",
     Encode(Registration(0x56, 0x78, 1234, "000 01 02", "000 05 00", 0x0102)),
     "0012003412340056007804D200000100000005000102"},
    {"registration with the primary as secondary",
     Encode(Registration(kCity, kCsid, kAccount, "001 00 00", "000 01 01", 0xFFFF)),
     "001200341234FFFFFFFFFFFF0001000000000100FFFF"},
};

// The buffer is filled with 0xEE so that any byte written past the returned length shows up
// against the untouched tail.
TEST(LinkEncodersTest, BodiesMatchTheQueuedBytes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes body(kLinkBodyMax, 0xEE);
    const std::size_t length = c.encode(body.data(), body.size());
    const Bytes expected = FromHex(c.body);
    ASSERT_EQ(length, expected.size());
    // The casts turn the unsigned length into a signed iterator offset.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(length)), expected);
    EXPECT_EQ(Bytes(body.begin() + static_cast<long>(length), body.end()),
              Bytes(kLinkBodyMax - length, 0xEE))
        << "nothing written past the body";
  }
}

// Every case gets a buffer exactly one byte short of its body. The encoder must then return 0 and
// leave every byte as 0xEE, with no partial body written.
TEST(LinkEncodersTest, TooSmallABufferTakesNothing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t need = FromHex(c.body).size();
    Bytes body(need - 1, 0xEE);
    EXPECT_EQ(c.encode(body.data(), body.size()), 0u);
    EXPECT_EQ(body, Bytes(need - 1, 0xEE));
  }
}

}  // namespace
