#pragma once
#include "foundation/InstallSettings.h"

// The engine's ends of the status link, created and freed by the engine's
// life calls (Engine.cpp); nothing else calls these.

// Engine mode: creates the status monitor over the engine's objects and,
// when `serve` (the start succeeded), starts its server; once it is bound,
// writes its port to "MONITOR_PORT". A start that failed leaves the server
// off and the key alone: its host ends at once, and the key may name the
// server of a receiver already running on this program folder. Monitor
// mode: creates it without starting it. Does nothing when one exists.
// `install` gives the link's entropy table.
void StartStatusMonitor(const InstallSettings& install, bool serve);

// Stops the status server and the monitor's event thread. Runs first in
// engine delete, before the engine-control mutex is taken: a configuration
// restart on the monitor's threads waits for that mutex, and is let finish.
void StopStatusMonitor();
// Frees the monitor; runs once the threads that read it (the dispatcher's
// tick and site check-in) have ended.
void DeleteStatusMonitor();

// Monitor mode: creates the status client if there is none and points it
// at 127.0.0.1 and the port in "MONITOR_PORT" (default 1971) with 2-s
// time-outs; a changed port stops the poll, and a later call with the same
// port starts a stopped poll again.
void ConnectSVCStatusHandler(const InstallSettings& install);
void DeleteSVCStatusHandler();

// The configuration reload with restart of the status link: StopEngine, a
// pause of pauseMs, RestartEngine, all under the engine-control mutex, so
// no other start, stop or restart comes between (Engine.cpp). A restart
// that fails is told to the host (NotifyHostRestartFailed), which ends.
void RestartEngineForConfig(int pauseMs);
