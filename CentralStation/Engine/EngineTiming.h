#pragma once
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/NetService/OrvalinkCS.h"

// The periods and limits the engine gives the objects it makes: the
// dispatcher's (its tick, how long a stop waits for each of its threads,
// the network-service session's waits) and the request link's. Tests
// shorten them; a host never sets them.
struct EngineTiming {
  CentralStationTiming station;
  OrvalinkTiming link;
  // How long the registration of this receiver's own site at start may
  // wait for the database before the wait is named (the database tester's
  // period, as for a history save).
  int siteWaitNamedMs = 5000;
};

// Taken by every later StartEngine (the defaults until then).
void UseEngineTiming(const EngineTiming& timing);
