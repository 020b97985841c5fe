#pragma once
#include <array>
#include <cstdint>

// The five event bytes of the receiver's own event alarms (body bytes 18-22,
// see AlarmRec.h), passed to GenEventAlarm. Contact ID codes carry format
// 0xB in the last byte; the others are high-speed codes of eight channel
// nibbles (1 alarm, 3 restore, 5 no change) and a type nibble.

using EventCode = std::array<std::uint8_t, 5>;

inline constexpr EventCode kEventDispatcherStart = {0x13, 0x39, 0x00, 0x00, 0xB0};    // E339
inline constexpr EventCode kEventDatabaseLost = {0x19, 0x61, 0x00, 0x00, 0xB0};       // E961
inline constexpr EventCode kEventDatabaseRestored = {0x39, 0x61, 0x00, 0x00, 0xB0};   // R961
inline constexpr EventCode kEventDelayedAborted = {0x14, 0x06, 0x00, 0x00, 0xB0};     // E406
inline constexpr EventCode kEventVoiceCallBack = {0x16, 0x06, 0x00, 0x00, 0xB0};      // E606
inline constexpr EventCode kEventInstallerChanged = {0x16, 0x28, 0x00, 0x00, 0xB0};   // E628
inline constexpr EventCode kEventLateCheckIn902 = {0x16, 0x03, 0x09, 0x02, 0xB0};     // E603 902
inline constexpr EventCode kEventLateCheckIn901 = {0x16, 0x03, 0x09, 0x01, 0xB0};     // E603 901
inline constexpr EventCode kEventLateCheckIn803 = {0x16, 0x03, 0x08, 0x03, 0xB0};     // E603 803
inline constexpr EventCode kEventCommFail = {0x55, 0x55, 0x15, 0x55, 0x60};
inline constexpr EventCode kEventCommFailRestore = {0x55, 0x55, 0x35, 0x55, 0x60};
inline constexpr EventCode kEventMasterHostAlarm = {0x55, 0x55, 0x55, 0x15, 0x50};
inline constexpr EventCode kEventMasterHostRestore = {0x55, 0x55, 0x55, 0x35, 0x50};
inline constexpr EventCode kEventAutomationModeSet = {0x51, 0x55, 0x55, 0x55, 0x70};
inline constexpr EventCode kEventManualModeSet = {0x55, 0x51, 0x55, 0x55, 0x70};
inline constexpr EventCode kEventAutomationTest = {0x55, 0x55, 0x55, 0x55, 0x90};
