#pragma once
#include <string>
#include <vector>

namespace platform {

// A process that holds a socket.
struct PortHolder {
  int pid = 0;
  std::string program;  // its command name (/proc/PID/comm, at most 15 characters)
};

// The processes other than this one that hold a TCP socket listening on
// `port` or a UDP socket bound to it, in this network namespace, lowest pid
// first. Read from /proc/net/{tcp,tcp6,udp,udp6} and each process's open
// descriptors, so only the processes whose descriptors this account may
// read are found (its own user's; every one for root, where /proc shows
// them): an empty list means none that it can see.
std::vector<PortHolder> PortHolders(int port);

}  // namespace platform
