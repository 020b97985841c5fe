#include <string>
#include <vector>

#include "data/DriverEncoding.h"
#include "service/ServiceHost.h"

// One program per role; the role is chosen at compile time.
#ifdef ZARN_SUPERVISOR
constexpr const ServiceRole& kRole = kSupervisorRole;
#else
constexpr const ServiceRole& kRole = kReceiverRole;
#endif

int main(int argc, char** argv) {
  NameDriverClientEncoding();
  return RunServiceProgram(kRole, std::vector<std::string>(argv + 1, argv + argc));
}
