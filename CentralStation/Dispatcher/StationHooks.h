#pragma once
#include "CentralStation/Listeners/PCSHooks.h"

class CentralStation;

// The communicator listeners' hooks bound to `station`, which must outlive
// the listeners: readiness, the receiver's identity and its city and CSID
// check, the held reply of TCP automation with auto-acknowledge, duplicate
// check, delayed-alarm abort, update and ping, and the voice event.
PCSDispatcherHooks MakeDispatcherHooks(CentralStation& station);
