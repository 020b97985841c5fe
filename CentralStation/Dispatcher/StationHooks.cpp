/*
 * Builds the hooks the communicator listeners call, each a lambda that forwards to the station's
 * settings or its delayed-alarm store. Every lambda captures `station` by reference, so the
 * station must outlive every copy of the returned hooks.
 */
#include "CentralStation/Dispatcher/StationHooks.h"

#include <cstdio>

#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/Dispatcher/CentralStation.h"

namespace {

constexpr int kDelayedBodySize = 41;

// Reads a big-endian 16-bit word: bytes 0x12 and 0x34 at offset and offset+1 give 0x1234. The
// caller must make sure offset+1 lies inside the body.
std::uint16_t Word(const std::uint8_t* body, std::size_t offset) {
  return static_cast<std::uint16_t>((body[offset] << 8) | body[offset + 1]);
}

}  // namespace

PCSDispatcherHooks MakeDispatcherHooks(CentralStation& station) {
  PCSDispatcherHooks hooks;
  hooks.csReady = [&station] { return station.CSReady(); };
  hooks.identity = [&station] { return station.Settings().Identity(); };
  hooks.acceptCityCSID = [&station](std::uint16_t city, std::uint16_t csid) {
    const DispatcherSettings& settings = station.Settings();
    return AcceptCityCSID(settings.Identity(), settings.GetVPN(), city, csid);
  };
  // True only when automation is IP and auto-acknowledge mode is exactly 1; every other pair of
  // values gives false.
  hooks.holdAlarmReply = [&station] {
    const DispatcherSettings& settings = station.Settings();
    return settings.GetAutomationMode() == kAutomationIP && settings.GetAutoAckMode() == 1;
  };
  hooks.voiceEvent = [&station](const std::uint8_t ack[16], const std::uint8_t mac[6]) {
    station.GenerateVoiceEvent(ack, mac);
  };
  hooks.checkDuplicateAlarm = [&station](std::uint16_t city, std::uint16_t csid,
                                         std::uint16_t account, std::uint16_t sequence,
                                         std::uint16_t type, JournalTicket& firstKept) {
    return station.Delayed().CheckDuplicateAlarm(city, csid, account, sequence, type, firstKept);
  };
  // Abort and update need the whole 41-byte body; a shorter one matches
  // nothing.
  hooks.abortDelayedAlarm = [&station](const std::uint8_t* body, int length) {
    if (length < kDelayedBodySize) return DelayedChange::kNoMatch;
    return station.Delayed().AbortDelayedAlarm(
        Word(body, kBodyCityOffset), Word(body, kBodyCSIDOffset), Word(body, kBodyAccountOffset),
        Word(body, kBodySequenceOffset));
  };
  hooks.updateDelayedAlarm = [&station](const std::uint8_t* body, int length,
                                        const char* macText) {
    if (length < kDelayedBodySize) return DelayedChange::kNoMatch;
    return station.Delayed().UpdateDelayedAlarm(
        Word(body, kBodyCityOffset), Word(body, kBodyCSIDOffset), Word(body, kBodyAccountOffset),
        Word(body, kBodySequenceOffset), body, macText);
  };
  hooks.pingRetry = [&station](const std::uint8_t mac[6], std::uint8_t* message, int capacity,
                               int& length) {
    // Twelve lowercase hex digits and the terminating NUL fill the 13 bytes exactly, so bytes 00
    // 1a 2b 3c 4d 5e become "001a2b3c4d5e".
    char macText[13];
    std::snprintf(macText, sizeof macText, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return station.Delayed().PingRetry(macText, message, capacity, length);
  };
  return hooks;
}
