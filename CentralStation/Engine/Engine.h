#pragma once
#include <string>

#include "CentralStation/Receiver/EngineEvents.h"

// The engine's life: start, stop, restart, configuration reload and delete.
// Every call is serialised by one engine-control mutex, whichever thread
// asks. The host sets SupervisorFlag and RunMode before StartEngine.

// Brings the engine up in its fixed order. Returns 0 or a start code
// (CentralStation/StartCodes.h). A second call creates nothing new.
int StartEngine();

// What ended the last start or restart, when its code's text does not say
// it: the setting and what is wrong with it, such as PCSLISTEN_IP_ "10.0.0"
// is not an IPv4 address, or the site row of this receiver's MAC that holds
// another account, with both accounts; the thread a restart could not
// start again; for a database that did not answer the start's test, the
// start code's whole text and the database's reason ("SQLSTATE: message"
// on one line). "" otherwise. Hosts show it in place of the start code's
// text.
std::string StartSettingError();

// Stops the running engine's threads, keeping every object.
void StopEngine();

// Starts the stopped objects again after a configuration change and stores
// the ini file in the database under SiteId. Returns 0; kRestartIncomplete
// when the dispatcher or the network-service link thread could not start
// again (the last stop gave it up and it still runs in its call;
// StartSettingError names it); or the start code of a communicator
// listener that could not start again (as StartEngine gives it;
// StartSettingError names a setting that ended it). The engine is then up
// without that part: the host ends, so that it is started anew.
int RestartEngine();

// Lets every engine object (dispatcher, communicator endpoint, control
// server, automation server) reload its configuration in place; restarts
// nothing.
void RefreshEngineConfig();

// Stops and frees everything StartEngine created, joining every thread it
// started; configuration, language and trace are freed last (the trace only
// when no thread that a stop gave up still runs, since such a thread may
// still write to it as it ends). Safe without a prior StopEngine and after
// a failed start. The host's last engine call.
void DeleteEngine();

// Sets the automation mode as CentralStation::SetAutomationMode does (a
// change stops the station and starts it again), under the engine-control
// mutex; RestoreEngineAutomationMode goes back to the last non-zero mode
// (the console's Auto Override). Returns 0, or kRestartIncomplete when the
// start after the change could not make the dispatcher thread again (the
// stop gave it up, still held in a call that has not returned):
// StartSettingError names it and the host is told (NotifyHostRestartFailed)
// as of a failed restart it did not order, so that it ends and is started
// anew rather than run without a dispatcher.
int SetEngineAutomationMode(int mode);
int RestoreEngineAutomationMode();

// Monitor mode: connects the status client again (a new client when there
// is none, its poll started again when stopped). Nothing in engine mode.
void ReconnectSVCStatusHandler();

// Socket start-up: sockets need no library start on Linux; a write to a
// closed peer must not kill the process, so SIGPIPE is ignored. Returns 0.
int StartWinsock();
