#include "platform/PortHolders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

namespace {

constexpr char kTcpListen[] = "0A";   // TCP_LISTEN in /proc/net/tcp's "st"
constexpr char kUdpUnbound[] = "07";  // a bound, unconnected UDP socket (TCP_CLOSE)

// Adds to `inodes` the socket inodes of `table` (a /proc/net file) whose
// local port is `port` and whose state is `state`. Each line after the
// heading: "sl local_address rem_address st tx:rx tr:when retrnsmt uid
// timeout inode ...", the local address "HEXADDR:HEXPORT".
void AddSockets(const std::string& table, int port, const char* state,
                std::set<unsigned long>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos || st != state || inode == 0) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
  }
}

// The inode of a descriptor link "socket:[N]", 0 for any other link.
unsigned long SocketInode(const std::string& link) {
  constexpr char kPrefix[] = "socket:[";
  if (link.rfind(kPrefix, 0) != 0 || link.back() != ']') return 0;
  return std::strtoul(link.c_str() + sizeof kPrefix - 1, nullptr, 10);
}

// Whether process `pid` has a descriptor open on one of `inodes`; false
// when its descriptors cannot be read.
bool HoldsOneOf(int pid, const std::set<unsigned long>& inodes) {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code unread;
    const std::filesystem::path link = std::filesystem::read_symlink(it->path(), unread);
    if (!unread && inodes.count(SocketInode(link.string())) != 0) return true;
  }
  return false;
}

std::string CommandName(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::vector<PortHolder> PortHolders(int port) {
  std::set<unsigned long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) AddSockets(table, port, kTcpListen, inodes);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) AddSockets(table, port, kUdpUnbound, inodes);
  std::vector<PortHolder> holders;
  if (inodes.empty()) return holders;
  const int self = static_cast<int>(::getpid());
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), last; !error && it != last;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || pid <= 0 || pid == self) continue;
    if (HoldsOneOf(static_cast<int>(pid), inodes)) {
      holders.push_back({static_cast<int>(pid), CommandName(static_cast<int>(pid))});
    }
  }
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace platform
