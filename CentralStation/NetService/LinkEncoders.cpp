/*
 * Serializes the request link's bodies into caller buffers: each encoder checks the room first,
 * returns 0 without writing when it is short, otherwise fills fixed offsets from LinkPacket.h and
 * returns the length for the packet header. Words go big-endian, except the failure report's
 * little-endian error.
 */
#include "CentralStation/NetService/LinkEncoders.h"

#include <algorithm>
#include <cstring>

namespace {

void PutLinkTime(std::uint8_t* at, const LinkTime& time) {
  PutBE16(at, time.hours);
  at[2] = time.minutes;
  // Seconds 0 to 4 go as 0, so 1 h 0 min 3 s is sent as 1 h 0 min 0 s.
  at[3] = time.seconds < 5 ? 0 : time.seconds;
}

}  // namespace

std::size_t EncodeLinkAlarm(const LinkAlarmFields& fields, std::uint8_t* body, std::size_t size) {
  if (size < kAlarmBodySize) return 0;
  // Clearing the body first leaves bytes 17 and 18, between the attempt counter and the time, at
  // 0.
  std::memset(body, 0, kAlarmBodySize);
  PutBE16(body + kAlarmCityOffset, fields.city);
  PutBE16(body + kAlarmCSIDOffset, fields.csid);
  PutBE16(body + kAlarmAccountOffset, fields.account);
  std::memcpy(body + kAlarmCodeOffset, fields.code, sizeof fields.code);
  PutBE16(body + kAlarmSequenceOffset, fields.sequence);
  PutBE16(body + kAlarmWordOffset, fields.word);
  PutBE16(body + kAlarmAttemptOffset, 0);
  std::memcpy(body + kAlarmTimeOffset, fields.time, sizeof fields.time);
  return kAlarmBodySize;
}

std::size_t EncodeLinkFailureReport(const LinkFailureFields& fields, std::uint8_t* body,
                                    std::size_t size) {
  if (size < kFailureBodySize) return 0;
  PutBE16(body + kFailureAttemptsOffset, fields.attempts);
  // The signed error is taken as 32 unsigned bits and written lowest byte first, so -1 goes as FF
  // FF FF FF.
  const auto error = static_cast<std::uint32_t>(fields.error);
  for (int i = 0; i < 4; ++i) {
    body[kFailureErrorOffset + i] = static_cast<std::uint8_t>(error >> (8 * i));
  }
  std::memcpy(body + kFailureTimeOffset, fields.checkinTime, sizeof fields.checkinTime);
  return kFailureBodySize;
}

std::size_t EncodeLinkCheckin(bool linkUp, std::uint8_t* body, std::size_t size) {
  if (size < kCheckinBodySize) return 0;
  std::memcpy(body, linkUp ? kCheckinLinkUp : kCheckinLinkDown, kCheckinBodySize);
  return kCheckinBodySize;
}

std::size_t EncodeLinkVersionCheckin(const std::uint8_t* data, std::size_t length,
                                     std::uint8_t* body, std::size_t size) {
  // The length is cut before the room check, so 40 input bytes need only 29 bytes of room and
  // yield 29.
  const std::size_t bodyLength = std::min(length, kVersionBodyMax);
  if (size < bodyLength) return 0;
  if (data != nullptr) {
    std::memcpy(body, data, bodyLength);
  } else {
    std::memset(body, 0, bodyLength);
  }
  return bodyLength;
}

std::size_t EncodeLinkRegistration(const LinkRegistrationFields& fields, std::uint8_t* body,
                                   std::size_t size) {
  if (size < kRegistrationBodySize) return 0;
  const std::uint16_t primary[3] = {fields.city, fields.csid, fields.account};
  // Only a match of all three secondary words with city, CSID and account, in that order, turns
  // the secondary into 0xFFFF each.
  const bool samePrimary = std::equal(primary, primary + 3, fields.secondary);
  for (int i = 0; i < 3; ++i) {
    PutBE16(body + kRegistrationPrimaryOffset + 2 * i, primary[i]);
    PutBE16(body + kRegistrationSecondaryOffset + 2 * i,
            samePrimary ? 0xFFFF : fields.secondary[i]);
  }
  PutLinkTime(body + kRegistrationOpenOffset, fields.supervisionOpen);
  PutLinkTime(body + kRegistrationCloseOffset, fields.supervisionClose);
  PutBE16(body + kRegistrationPinOffset, fields.pin);
  return kRegistrationBodySize;
}
