/*
 * Implements the relay and the ODBC file that routes a data source through it. One thread runs
 * Loop, which polls a wake descriptor, the listener and both sockets of each joined client/server
 * pair, and copies whatever arrives to the other side. Down and Up record the wanted state under
 * the mutex, wake the loop and wait on changed_ until Loop has applied that state; Apply closes or
 * reopens the listener on the same port. RelayedCluster copies the cluster's data source section
 * into a new data source whose port is the relay's.
 */
#include "tests/integration/health/DatabaseRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

namespace healthtest {
namespace {

// The section of `dsn` in the ODBC file `text`, its lines as they are.
std::string Section(const std::string& text, const std::string& dsn) {
  // Collects the lines after the `[dsn]` header up to the next header; lines before any header, or
  // under other headers, are dropped.
  std::istringstream in(text);
  std::string line, section;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') inside = line == "[" + dsn + "]";
    else if (inside) section += line + "\n";
  }
  return section;
}

}  // namespace

RelayedCluster::RelayedCluster(const char* relayDsn, const dbtest::ClusterLogin& cluster,
                               const testsupport::TempHome& home, const std::string& extra)
    : login(cluster) {
  const char* odbcIni = std::getenv("ODBCINI");
  if (odbcIni == nullptr) return;
  const std::string original = testsupport::ReadFile(odbcIni);
  std::string relaySection;
  int port = 0;
  std::istringstream in(Section(original, cluster.dsn));
  std::string line;
  while (std::getline(in, line)) {
    // The Port= line is left out of the copy and its value kept, since the relay's port replaces
    // it.
    if (line.rfind("Port=", 0) == 0) {
      port = std::atoi(line.c_str() + 5);
      continue;
    }
    relaySection += line + "\n";
  }
  // Without a port there is nothing to relay to, so ODBCINI and `relay` stay as they were.
  if (port == 0) return;
  relay = std::make_unique<DatabaseRelay>(port);
  const std::string path = home.Home() + "odbc.ini";
  // The original file stays whole so the cluster's own data sources still resolve; `extra` goes
  // before the relay's Port= line.
  testsupport::WriteFile(path, original + "\n[" + relayDsn + "]\n" + relaySection + extra +
                                   "Port=" + std::to_string(relay->Port()) + "\n");
  ::setenv("ODBCINI", path.c_str(), 1);
  login.dsn = relayDsn;
}

DatabaseRelay::DatabaseRelay(int targetPort) : targetPort_(targetPort) {
  // Port 0 picks a free port; port_ keeps it so that Up can reopen on the same number.
  EXPECT_EQ(listener_.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  EXPECT_TRUE(listener_.Listen(SOMAXCONN));
  port_ = listener_.Port();
  thread_ = std::thread(&DatabaseRelay::Loop, this);
}

DatabaseRelay::~DatabaseRelay() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.Set();
  thread_.join();
  // Runs only after the loop thread has ended, so the pairs and the listener are no longer in use.
  Apply(false);
}

void DatabaseRelay::Down() { Request(false); }
void DatabaseRelay::Up() { Request(true); }

void DatabaseRelay::Request(bool up) {
  std::unique_lock lock(mutex_);
  wanted_ = up;
  wake_.Set();
  // Returns once Loop has set applied_ to the asked state and notified.
  changed_.wait(lock, [&] { return applied_ == up; });
}

void DatabaseRelay::Apply(bool up) {
  if (up) {
    // Reopening is skipped while the listener is still open.
    if (!listener_.IsOpen() && listener_.Open(SOCK_STREAM, "127.0.0.1", port_) ==
                                   platform::ListenResult::kOk) {
      listener_.Listen(SOMAXCONN);
    }
    return;
  }
  // Down refuses new connections and also cuts every open pair.
  listener_.Close();
  for (const auto& [client, server] : pairs_) {
    ::close(client);
    ::close(server);
  }
  pairs_.clear();
}

void DatabaseRelay::Accept() {
  const int client = listener_.TryAccept(0);
  if (client < 0) return;
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
  // If the database cannot be reached, the client is closed at once and is not counted.
  if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  pairs_.emplace_back(client, server);
  connections_.fetch_add(1);
}

bool DatabaseRelay::Forward(int from, int to) {
  char buffer[65536];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    // A send may take only part of the buffer, so this loops until all `n` bytes are sent.
    const ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

void DatabaseRelay::Loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (wanted_ != applied_) {
        Apply(wanted_);
        applied_ = wanted_;
        wake_.Clear();
        changed_.notify_all();
      }
    }
    std::vector<pollfd> fds{{wake_.Fd(), POLLIN, 0}, {listener_.Fd(), POLLIN, 0}};
    for (const auto& [client, server] : pairs_) {
      fds.push_back({client, POLLIN, 0});
      fds.push_back({server, POLLIN, 0});
    }
    // Blocks with no timeout; only the wake descriptor or socket activity ends the wait.
    if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
    // A wake means a state change or a stop, so the loop goes back to the top to apply it before
    // touching any socket.
    if (fds[0].revents != 0) continue;
    if (fds[1].revents != 0) Accept();
    // Counted from the descriptors built before Accept, since Accept may append a pair that was
    // not polled.
    const std::size_t polled = (fds.size() - 2) / 2;
    std::vector<std::pair<int, int>> kept;
    for (std::size_t i = 0; i < polled; ++i) {
      const auto [client, server] = pairs_[i];
      // Pair i sits at entries 2+2i and 3+2i; for example the second pair is at entries 4 and 5.
      const short clientEvents = fds[2 + 2 * i].revents, serverEvents = fds[3 + 2 * i].revents;
      // A pair is kept only if each side that reported an event forwarded successfully; a hang-up
      // makes recv return 0, which ends the pair.
      const bool alive = (clientEvents == 0 || Forward(client, server)) &&
                         (serverEvents == 0 || Forward(server, client));
      if (alive) {
        kept.push_back(pairs_[i]);
      } else {
        ::close(client);
        ::close(server);
      }
    }
    // Pairs accepted in this round were not polled yet.
    for (std::size_t i = polled; i < pairs_.size(); ++i) kept.push_back(pairs_[i]);
    pairs_ = std::move(kept);
  }
}

}  // namespace healthtest
