#pragma once
#include <cstddef>
#include <cstdint>

#include "CentralStation/NetService/LinkPacket.h"

// The bodies of the request link's requests, built from their fields alone
// (no state, no lock). Each writes into body[size] and returns the body's
// length, or 0, writing nothing, when size is too small for it.

// An alarm (0001).
struct LinkAlarmFields {
  std::uint16_t city = 0, csid = 0, account = 0;  // primary identity
  std::uint8_t code[kLinkEventCodeSize] = {};
  std::uint16_t sequence = 0;  // the link's alarm sequence
  std::uint16_t word = 0;      // the alarm word
  std::uint8_t time[kLinkBodyTimeSize] = {};
};
// kAlarmBodySize bytes, the send-attempt counter 0 (each send raises it).
std::size_t EncodeLinkAlarm(const LinkAlarmFields& fields, std::uint8_t* body, std::size_t size);

// A failure report (0002), after a check-in that needed more than one try.
struct LinkFailureFields {
  std::uint16_t attempts = 0;
  std::int32_t error = 0;  // the last check-in error
  std::uint8_t checkinTime[kLinkBodyTimeSize] = {};
};
// kFailureBodySize bytes.
std::size_t EncodeLinkFailureReport(const LinkFailureFields& fields, std::uint8_t* body,
                                    std::size_t size);

// A plain check-in (0003): kCheckinBodySize bytes of the link state.
std::size_t EncodeLinkCheckin(bool linkUp, std::uint8_t* body, std::size_t size);
// A version check-in (0003): data[length] cut to kVersionBodyMax bytes;
// null data gives that many bytes 0.
std::size_t EncodeLinkVersionCheckin(const std::uint8_t* data, std::size_t length,
                                     std::uint8_t* body, std::size_t size);

// A registration (0004).
struct LinkRegistrationFields {
  std::uint16_t city = 0, csid = 0, account = 0;  // primary identity
  // Secondary city, CSID and account as sent: 0xFFFF each when off.
  std::uint16_t secondary[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  LinkTime supervisionOpen, supervisionClose;
  std::uint16_t pin = 0xFFFF;
};
// kRegistrationBodySize bytes. A secondary identity equal to the primary
// one goes as 0xFFFF each; a time's seconds below 5 go as 0.
std::size_t EncodeLinkRegistration(const LinkRegistrationFields& fields, std::uint8_t* body,
                                   std::size_t size);
