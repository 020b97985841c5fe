/*
 * Defines the two refresh event pointers, null until engine start creates them.
 */
#include "CentralStation/Receiver/EngineEvents.h"

platform::Event* ConfigRefreshEvent = nullptr;
platform::Event* ConfigRefreshOnlyEvent = nullptr;
