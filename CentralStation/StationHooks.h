#pragma once
#include "CentralStation/PCSHooks.h"

class CentralStation;

// The communicator listeners' hooks bound to `station`, which must outlive
// the listeners: readiness, duplicate check, delayed-alarm abort, update and
// ping, and the voice event.
PCSDispatcherHooks MakeDispatcherHooks(CentralStation& station);
