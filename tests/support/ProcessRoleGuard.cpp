/*
 * Copies RunMode and SupervisorFlag when made and writes both copies back when destroyed.
 */
#include "tests/support/ProcessRoleGuard.h"

#include "foundation/ProcessRole.h"

namespace testsupport {

ProcessRoleGuard::ProcessRoleGuard() : runMode_(RunMode), supervisorFlag_(SupervisorFlag) {}

ProcessRoleGuard::~ProcessRoleGuard() {
  RunMode = runMode_;
  SupervisorFlag = supervisorFlag_;
}

}  // namespace testsupport
