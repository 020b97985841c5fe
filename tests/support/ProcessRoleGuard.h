#pragma once

namespace testsupport {

// Saves the process role (RunMode and SupervisorFlag of
// foundation/ProcessRole.h) when made and puts it back when it ends, so a
// test may set both as it needs. Objects that read them on threads of their
// own must end before the guard does.
class ProcessRoleGuard {
 public:
  ProcessRoleGuard();
  ~ProcessRoleGuard();
  ProcessRoleGuard(const ProcessRoleGuard&) = delete;
  ProcessRoleGuard& operator=(const ProcessRoleGuard&) = delete;

 private:
  const int runMode_;
  const int supervisorFlag_;
};

}  // namespace testsupport
