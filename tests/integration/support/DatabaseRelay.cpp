/*
 * A loopback TCP relay thread joins each accepted client to a new connection to the cluster's port
 * and copies bytes both ways; RelayDataSource writes a data source that goes through it. Callers
 * change the relay's state through Request, which stores the wanted state under the mutex, wakes
 * the loop through the wake descriptor, and blocks until the loop has applied it. Only the loop
 * thread touches the socket lists, and the destructor joins it before closing what remains.
 * RelayDataSource copies the cluster's DSN section, points its port or server list at the relay,
 * and swaps ODBCINI for its own lifetime.
 */
#include "tests/integration/support/DatabaseRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

namespace dbtest {

namespace {

// The section of `dsn` in the ODBC file `text`, its lines as they are.
std::string Section(const std::string& text, const std::string& dsn) {
  std::istringstream in(text);
  std::string line, section;
  bool inside = false;
  while (std::getline(in, line)) {
    // Any line starting with '[' opens a section: only the exact header "[dsn]" sets inside, any
    // other clears it, and header lines are never copied.
    if (!line.empty() && line[0] == '[') inside = line == "[" + dsn + "]";
    else if (inside) section += line + "\n";
  }
  return section;
}

// "sizeof key - 1" below gives each key's length without the terminating NUL.
constexpr char kPort[] = "Port=", kPqopt[] = "pqopt=", kServers[] = "Servername=";

// The value of the line of `section` that starts with `key` ("" when none).
std::string Value(const std::string& section, const char* key) {
  std::istringstream in(section);
  std::string line;
  while (std::getline(in, line)) {
    // A prefix match; the first matching line wins.
    if (line.rfind(key, 0) == 0) return line.substr(std::strlen(key));
  }
  return "";
}

std::string OdbcIni() {
  const char* path = std::getenv("ODBCINI");
  // When ODBCINI is unset, the result is "", and the RelayDataSource constructor then makes no
  // relay.
  return path != nullptr ? path : "";
}

}  // namespace

// Binding port 0 lets the system choose a free port. It is saved in port_ so that Up can reopen
// the listener on the same one. The thread starts only once the listener is ready.
DatabaseRelay::DatabaseRelay(int targetPort) : targetPort_(targetPort) {
  EXPECT_EQ(listener_.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  EXPECT_TRUE(listener_.Listen(SOMAXCONN));
  port_ = listener_.Port();
  thread_ = std::thread(&DatabaseRelay::Loop, this);
}

// stop_ is set under the mutex and wake_ is set so that the blocked poll returns. After the join,
// Apply(kDown) closes the pairs, the held clients and the listener on this thread.
DatabaseRelay::~DatabaseRelay() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.Set();
  thread_.join();
  Apply(State::kDown);
}

void DatabaseRelay::Down() { Request(State::kDown); }
void DatabaseRelay::Hang() { Request(State::kHanging); }
void DatabaseRelay::Silence() { Request(State::kSilent); }
void DatabaseRelay::Up() { Request(State::kUp); }

void DatabaseRelay::CutCallsOf(const std::string& text) {
  std::lock_guard lock(mutex_);
  cut_ = text;
}

int DatabaseRelay::HeldCount() {
  std::lock_guard lock(mutex_);
  return heldCount_;
}

void DatabaseRelay::Request(State state) {
  std::unique_lock lock(mutex_);
  wanted_ = state;
  wake_.Set();
  // Blocks until the loop reports the state applied. Asking for the current state returns at once,
  // because applied_ already matches.
  changed_.wait(lock, [&] { return applied_ == state; });
}

void DatabaseRelay::Apply(State state) {
  // Silence leaves every socket as it is. Every other state cuts the open pairs, Hang alone keeps
  // the held clients, Down closes the listener, and the rest reopen it on the saved port.
  if (state == State::kSilent) return;
  for (const auto& [client, server] : pairs_) {
    ::close(client);
    ::close(server);
  }
  pairs_.clear();
  if (state != State::kHanging) {
    for (int client : held_) ::close(client);
    held_.clear();
  }
  if (state == State::kDown) {
    listener_.Close();
  } else if (!listener_.IsOpen() &&
             listener_.Open(SOCK_STREAM, "127.0.0.1", port_) == platform::ListenResult::kOk) {
    listener_.Listen(SOMAXCONN);
  }
}

void DatabaseRelay::Accept() {
  const int client = listener_.TryAccept(0);
  if (client < 0) return;
  accepted_.fetch_add(1);
  // While hanging or silent, a new client is kept with no server connection, so it never gets an
  // answer.
  if (applied_ == State::kHanging || applied_ == State::kSilent) {
    held_.push_back(client);
    return;
  }
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
  // If the cluster refuses, the client is closed at once and sees its connection end; connections_
  // counts joined pairs only.
  if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  pairs_.emplace_back(client, server);
  connections_.fetch_add(1);
}

bool DatabaseRelay::Drop(int from) {
  char buffer[65536];
  // Zero at the peer's end and negative on an error both give false.
  return ::recv(from, buffer, sizeof buffer, 0) > 0;
}

bool DatabaseRelay::Forward(int from, int to, const std::string& cut) {
  char buffer[65536];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  const auto sameLetter = [](char a, char b) { return std::tolower(a) == std::tolower(b); };
  // A case-insensitive match returns false before anything is sent, so the caller closes the pair
  // and none of these bytes reach the server.
  if (!cut.empty() &&
      std::search(buffer, buffer + n, cut.begin(), cut.end(), sameLetter) != buffer + n) {
    return false;
  }
  // Loops over partial sends. MSG_NOSIGNAL makes a closed peer return an error instead of raising
  // SIGPIPE.
  for (ssize_t sent = 0; sent < n;) {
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
        // Clearing the wake descriptor lets the next poll block again.
        wake_.Clear();
        changed_.notify_all();
      }
      // A copy under the lock, for HeldCount on other threads.
      heldCount_ = static_cast<int>(held_.size());
    }
    // Layout of fds: 0 is the wake descriptor, 1 the listener, then each pair's client and server,
    // then each held client. For example, with 2 pairs the held clients start at index 6.
    std::vector<pollfd> fds{{wake_.Fd(), POLLIN, 0}, {listener_.Fd(), POLLIN, 0}};
    for (const auto& [client, server] : pairs_) {
      fds.push_back({client, POLLIN, 0});
      fds.push_back({server, POLLIN, 0});
    }
    for (int client : held_) fds.push_back({client, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
    // When woken, the loop goes back to apply the new state or stop before touching any socket.
    if (fds[0].revents != 0) continue;
    std::string cut;
    {
      std::lock_guard lock(mutex_);
      cut = cut_;
    }
    const std::size_t polledPairs = pairs_.size();
    const std::size_t polledHeld = held_.size();
    std::vector<std::pair<int, int>> kept;
    for (std::size_t i = 0; i < polledPairs; ++i) {
      const auto [client, server] = pairs_[i];
      const short clientEvents = fds[2 + 2 * i].revents, serverEvents = fds[3 + 2 * i].revents;
      // When silent, both sides' bytes are read and thrown away. Otherwise client bytes are
      // checked against cut, and server bytes never are.
      const bool silent = applied_ == State::kSilent;
      const bool alive =
          (clientEvents == 0 || (silent ? Drop(client) : Forward(client, server, cut))) &&
          (serverEvents == 0 || (silent ? Drop(server) : Forward(server, client, "")));
      if (alive) {
        kept.push_back(pairs_[i]);
      } else {
        ::close(client);
        ::close(server);
      }
    }
    pairs_ = std::move(kept);
    // A held client's bytes are read and dropped; its end closes it.
    std::vector<int> stillHeld;
    for (std::size_t i = 0; i < polledHeld; ++i) {
      const int client = held_[i];
      char buffer[4096];
      if (fds[2 + 2 * polledPairs + i].revents == 0 || ::recv(client, buffer, sizeof buffer, 0) > 0) {
        stillHeld.push_back(client);
      } else {
        ::close(client);
      }
    }
    held_ = std::move(stillHeld);
    // Accepting last means a new socket cannot shift the indexes used above; it joins the next
    // poll.
    if (fds[1].revents != 0) Accept();
  }
}

RelayDataSource::RelayDataSource(const char* relayDsn, const ClusterLogin& login,
                                 const testsupport::TempHome& home, const std::string& extraLines,
                                 RelayServers servers)
    : savedOdbcIni_(OdbcIni()), login_(login) {
  // login_ is the cluster's login with only the DSN name changed.
  login_.dsn = relayDsn;
  const std::string original = testsupport::ReadFile(savedOdbcIni_);
  const std::string section = Section(original, login.dsn);
  const int clusterPort = std::atoi(Value(section, kPort).c_str());
  // With no ODBCINI, or no nonzero Port in the cluster's section, no relay is made and ODBCINI is
  // left unchanged, so Relay() returns null.
  if (savedOdbcIni_.empty() || clusterPort == 0) return;
  relay_ = std::make_unique<DatabaseRelay>(clusterPort);
  const std::string relayPort = std::to_string(relay_->Port());
  // The libpq options of `extraLines` join the data source's own; with the
  // cluster behind the relay, the ports of both go there too (the driver
  // takes no port list in Port).
  std::string extra = extraLines, extraPqopt;
  if (extra.rfind(kPqopt, 0) == 0) {
    const std::size_t end = extra.find('\n');
    // For example, "pqopt=a=1\nX=y\n" gives extraPqopt "a=1" and leaves extra as "X=y\n"; with no
    // newline, the whole text is taken.
    extraPqopt = extra.substr(sizeof kPqopt - 1, end - (sizeof kPqopt - 1));
    extra.erase(0, end == std::string::npos ? extra.size() : end + 1);
  }
  const bool two = servers == RelayServers::kRelayThenCluster;
  if (two) {
    // For example, relay port 40000 and cluster port 5432 give "port=40000,5432", placed ahead of
    // any extra options.
    extraPqopt = "port=" + relayPort + "," + std::to_string(clusterPort) +
                 (extraPqopt.empty() ? "" : " " + extraPqopt);
  }
  std::string relaySection;
  std::istringstream in(section);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kPort, 0) == 0) continue;
    // "Servername=h" becomes "Servername=h,h": the same host once for each port.
    if (two && line.rfind(kServers, 0) == 0) line += "," + line.substr(sizeof kServers - 1);
    if (line.rfind(kPqopt, 0) == 0 && !extraPqopt.empty()) {
      line += " " + extraPqopt;
      extraPqopt.clear();
    }
    relaySection += line + "\n";
  }
  // With no pqopt line in the section, the options get a line of their own.
  if (!extraPqopt.empty()) relaySection += kPqopt + extraPqopt + "\n";
  // With the relay alone, the dropped Port line is replaced by the relay's port.
  if (!two) relaySection += kPort + relayPort + "\n";
  const std::string path = home.Home() + "odbc.ini";
  // The new file keeps the whole original and appends the relay section, followed by the rest of
  // extraLines.
  testsupport::WriteFile(path, original + "\n[" + relayDsn + "]\n" + relaySection + extra);
  ::setenv("ODBCINI", path.c_str(), 1);
}

RelayDataSource::~RelayDataSource() {
  // The relay stops before ODBCINI goes back to its saved value.
  relay_.reset();
  ::setenv("ODBCINI", savedOdbcIni_.c_str(), 1);
}

}  // namespace dbtest
