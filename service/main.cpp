/*
 * Runs the engine as a foreground program whose role, service name and title are fixed at compile
 * time. It blocks SIGTERM, SIGINT and SIGHUP, sends messages to standard error, starts the engine
 * and then waits for those signals. SIGHUP stops and restarts the engine, and either other signal
 * deletes the engine and ends the program with exit code 0.
 */
#include <csignal>
#include <cstdio>
#include <string>

#include "CentralStation/Engine.h"
#include "CentralStation/StartCodes.h"
#include "foundation/ProcessRole.h"
#include "platform/Sinks.h"

#ifdef ZARN_SUPERVISOR
constexpr int kRole = 1;
constexpr const char* kServiceName = "SUPVZarnPC";
constexpr const char* kTitle = "SUPVZarn";
#else
constexpr int kRole = 0;
constexpr const char* kServiceName = "SVCZarnPC";
constexpr const char* kTitle = "SVCZarn";
#endif

namespace {

std::string StartFailureText(int code) {
  const char* text = StartCodeText(code);
  char number[32];
  // The number is used only when StartCodeText gives no text. "%4d" pads to four columns, so code
  // 7 reads "Error code:    7".
  std::snprintf(number, sizeof number, "Error code: %4d", code);
  return std::string(kServiceName) + " failed to start: " + (text != nullptr ? text : number);
}

}  // namespace

int main() {
  SupervisorFlag = kRole;
  RunMode = 0;
  ApplicationTitle = kTitle;

  // Block the signals before any engine thread starts, so only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  platform::StderrSink sink;
  platform::SetMessageSink(&sink);
  platform::SetServiceTextSink(&sink);

  const int code = StartEngine();
  if (code != 0) {
    sink.Post(StartFailureText(code), true);
    // A failed start still deletes the engine before exit code 1.
    DeleteEngine();
    return 1;
  }
  sink.Post(std::string(kServiceName) + " started up!", false);

  for (;;) {
    int signal = 0;
    // A failed wait is retried instead of being taken as a stop.
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal != SIGHUP) break;
    sink.Post(std::string(kServiceName) + " restarting", false);
    StopEngine();
    RestartEngine();
  }

  DeleteEngine();
  sink.Post(std::string(kServiceName) + " stopped!", false);
  // The sink is a local object, so both platform pointers are cleared before it goes out of scope.
  platform::SetServiceTextSink(nullptr);
  platform::SetMessageSink(nullptr);
  return 0;
}
