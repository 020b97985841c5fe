#include "service/ServiceHost.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "CommonSVCMonComm/StatusMonitor.h"
#include "foundation/ProcessRole.h"
#include "platform/Paths.h"
#include "service/DatabasePlace.h"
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

// What the service takes of the engine's notifications: a restart it did
// not order itself (the status link's, a configuration download's) that
// failed. The main thread, waiting for signals, is woken by a SIGTERM of
// this process and ends the service with that restart's code.
class RestartFailureWatch final : public HostNotification {
 public:
  void OnNewAlarm() override {}
  void OnRegisterResult(int) override {}
  void OnMasText(std::string) override {}
  void OnConfigRefresh(int) override {}
  void OnDataReady(int) override {}
  void OnRestartFailed(int code) override {
    failedCode_.store(code);
    ::kill(::getpid(), SIGTERM);
  }
  // The code of a failed restart, 0 when none failed.
  int FailedCode() const { return failedCode_.load(); }

 private:
  std::atomic<int> failedCode_{0};
};

// Registers the watch for the engine's life and removes it again.
class WatchRegistration {
 public:
  explicit WatchRegistration(RestartFailureWatch& watch) { SetHostNotification(&watch); }
  ~WatchRegistration() { SetHostNotification(nullptr); }
  WatchRegistration(const WatchRegistration&) = delete;
  WatchRegistration& operator=(const WatchRegistration&) = delete;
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

// Logs the fatal line of a start or restart that ended with `code` and
// tells systemd why.
void ReportFatal(const ServiceRole& role, int code, JournalSink& sink) {
  const std::string line = FatalStartLine(role, code, StartSettingError());
  sink.Post(line, true);
  sd_notifyf(0, "STATUS=%s", line.c_str());
}

// Where the started engine really listens, as lines for the journal: the
// communicator listener's bound address and port, and the automation
// output (the TCP server's bound address and port, or the serial port).
std::vector<std::string> ListeningLines() {
  std::vector<std::string> lines;
  if (PCSProtocol* pcs = PCSProtocol::Instance(); pcs != nullptr && !pcs->IsPassive()) {
    lines.push_back("communicators: TCP " + pcs->Settings().GetListeningIP() + ":" +
                    std::to_string(pcs->Listeners().BoundTcpPort()));
  }
  if (AlarmQueue* queue = gpAlarmQueue; queue != nullptr && !queue->JournalReady()) {
    lines.push_back("communicators: refused until the alarm journal can be written (" +
                    queue->JournalProblem() + ")");
  }
  CentralStation* station = gpCentralStation;
  if (station == nullptr) return lines;
  if (station->Settings().GetAutomationMode() == kAutomationSerial) {
    lines.push_back("automation: serial port COM" +
                    std::to_string(station->Settings().GetCommPort()));
  } else if (MASProtocol* mas = gpMASProtocol; mas != nullptr && mas->BoundPort() > 0) {
    lines.push_back("automation: TCP server " + mas->GetListeningIP() + ":" +
                    std::to_string(mas->BoundPort()) +
                    " (communicators are answered once the automation software is connected)");
  } else {
    lines.push_back("automation: TCP server not listening");
  }
  return lines;
}

// The status server serves the desktop program on this machine; the service
// runs on without it, with a warning.
void CheckStatusMonitor(const ServiceRole& role, JournalSink& sink) {
  const StatusMonitor* monitor = gpStatusMonitor;
  const std::string warning = StatusMonitorWarning(
      role, monitor != nullptr, monitor != nullptr && monitor->IsListening(),
      monitor != nullptr ? monitor->GetLastError() : 0);
  if (!warning.empty()) {
    sink.Post(warning, true);
  } else {
    sink.Post("status link: TCP 127.0.0.1:" + std::to_string(monitor->GetPort()), false);
  }
}

// A good start or restart: where the engine listens, the status link and
// the start line, then READY=1 to systemd.
void ReportStarted(const ServiceRole& role, JournalSink& sink) {
  for (const std::string& line : ListeningLines()) sink.Post(line, false);
  CheckStatusMonitor(role, sink);
  sink.Post(StartedLine(role), false);
  sd_notify(0, "READY=1");
}

// Serves SIGHUP with an engine restart, told to systemd as a reload, until
// SIGTERM or SIGINT; a good restart is reported as a start is, so the
// journal says the engine is back and where it listens. Returns 0 then, or
// the start code of a restart that failed, this one or one the engine ran
// for the status link (`watch`): a receiver without its communicator
// listener, its dispatcher or its network-service link must not go on as if
// it served.
int WaitForStop(const ServiceRole& role, const sigset_t& signals, JournalSink& sink,
                const RestartFailureWatch& watch) {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (const int failed = watch.FailedCode(); failed != 0) return failed;
    if (signal != SIGHUP) return 0;
    sd_notify(0, "RELOADING=1");
    sink.Post(std::string(role.serviceName) + " restarting", false);
    StopEngine();
    if (const int code = RestartEngine(); code != 0) return code;
    ReportStarted(role, sink);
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
  RestartFailureWatch watch;
  WatchRegistration watching(watch);

  const int code = StartEngine();
  if (code != 0) {
    ReportFatal(role, code, sink);
    DeleteEngine();
    return 1;
  }
  ReportStarted(role, sink);

  if (const int restart = WaitForStop(role, signals, sink, watch); restart != 0) {
    ReportFatal(role, restart, sink);
    sd_notify(0, "STOPPING=1");
    DeleteEngine();
    return 1;
  }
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
  return installer.Install({platform::ProgramPath(), platform::HomeDir(), platform::EtcDir(),
                           StoredDatabasePlace()});
}
