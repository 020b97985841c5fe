#pragma once
#include <array>
#include <memory>

#include "platform/Event.h"

// The dispatcher's events, in their wait order.
enum CentralStationEvent : int {
  kNewAlarmEvent = 0,
  kAutomationRxEvent,
  kAckTimeoutEvent,
  kTickEvent,
  kSubSupervisionDoneEvent,
  kSiteCheckinDoneEvent,
  kPurgeSessionsDoneEvent,
  kAlarmSaveDoneEvent,
  kPartnerSupervisionDoneEvent,
  kSiteSupervisionDoneEvent,
  kCentralStationEventCount
};

// The station's events, each shared: the serial port's reader, which a
// close may leave running, holds the receive event.
using DispatcherEvents = std::array<std::shared_ptr<platform::Event>, kCentralStationEventCount>;
