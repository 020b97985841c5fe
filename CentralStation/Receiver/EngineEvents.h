#pragma once

#include "platform/Event.h"

// Manual-reset events, created clear by StartEngine and closed by
// DeleteEngine: a configuration refresh with restart, and one without. Any
// engine thread may set them while the engine runs (null outside it); the
// host waits on them.
extern platform::Event* ConfigRefreshEvent;
extern platform::Event* ConfigRefreshOnlyEvent;
