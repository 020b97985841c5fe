#include "service/ServiceHost.h"

#include <csignal>
#include <iostream>
#include <systemd/sd-daemon.h>

#include "CentralStation/Engine/Engine.h"
#include "foundation/ProcessRole.h"
#include "platform/Paths.h"
#include "service/JournalSink.h"
#include "service/Switches.h"
#include "service/UnitInstaller.h"

namespace {

// Registers the host's sinks for the engine's life and removes them again.
class SinkRegistration {
 public:
  SinkRegistration(JournalSink& sink, bool serviceTexts) {
    platform::SetMessageSink(&sink);
    if (serviceTexts) platform::SetServiceTextSink(&sink);
  }
  ~SinkRegistration() {
    platform::SetServiceTextSink(nullptr);
    platform::SetMessageSink(nullptr);
  }
  SinkRegistration(const SinkRegistration&) = delete;
  SinkRegistration& operator=(const SinkRegistration&) = delete;
};

sigset_t BlockHostSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Serves SIGHUP with an engine restart; returns on SIGTERM or SIGINT.
void WaitForStop(const ServiceRole& role, const sigset_t& signals, JournalSink& sink) {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal != SIGHUP) return;
    sink.Post(std::string(role.serviceName) + " restarting", false);
    StopEngine();
    RestartEngine();
  }
}

}  // namespace

int RunService(const ServiceRole& role) {
  SupervisorFlag = role.supervisorFlag;
  RunMode = 0;
  ApplicationTitle = role.title;
  const sigset_t signals = BlockHostSignals();

  SyslogWriter journal(role.serviceName);
  JournalSink sink(journal, !StderrIsJournal());
  SinkRegistration registration(sink, role.logsEngineTexts);

  const int code = StartEngine();
  if (code != 0) {
    const std::string line = FatalStartLine(role, code);
    sink.Post(line, true);
    sd_notifyf(0, "STATUS=%s", line.c_str());
    DeleteEngine();
    return 1;
  }
  sink.Post(StartedLine(role), false);
  sd_notify(0, "READY=1");

  WaitForStop(role, signals, sink);
  sd_notify(0, "STOPPING=1");
  DeleteEngine();
  sink.Post(StoppedLine(role), false);
  return 0;
}

int RunServiceProgram(const ServiceRole& role, const std::vector<std::string>& args) {
  const ServiceSwitches switches = ParseSwitches(args);
  if (switches.action == ServiceSwitches::Action::kRun) return RunService(role);
  ExecRunner runner(switches.silent);
  UnitInstaller installer(role, runner, kSystemUnitDir, switches.silent, std::cout, std::cerr);
  if (switches.action == ServiceSwitches::Action::kUninstall) return installer.Uninstall();
  return installer.Install({platform::ProgramPath(), platform::HomeDir(), platform::EtcDir()});
}
