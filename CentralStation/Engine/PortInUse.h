#pragma once
#include <string>
#include <vector>

#include "platform/PortHolders.h"

// What ends a start whose communicator port another program holds, for the
// journal and the console: "Port 80 is held by another program: nginx (pid
// 812)", with at most three of `holders` (platform::PortHolders) and how
// many more; with none, that this account cannot see which, and what can.
std::string PortInUseText(int port, const std::vector<platform::PortHolder>& holders);
