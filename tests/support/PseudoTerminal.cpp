/*
 * Wraps a pseudo-terminal pair: the constructor opens the master and records the slave's path,
 * which LinkAsComPort exposes as a COMn link. Send and Receive move bytes through the master, and
 * CloseMaster, also run by the destructor, ends the pair.
 */
#include "tests/support/PseudoTerminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Paths.h"

namespace testsupport {

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // On failure slavePath_ stays empty and the constructor returns early; the destructor still
  // closes any master it opened.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: errno " << errno;
    return;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    ADD_FAILURE() << "no slave name: errno " << errno;
    return;
  }
  slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal() { CloseMaster(); }

void PseudoTerminal::LinkAsComPort(int comPort) const {
  const std::filesystem::path dir = platform::HomeDir() + "dev";
  std::filesystem::create_directories(dir);
  const std::filesystem::path link = dir / ("COM" + std::to_string(comPort));
  std::error_code ignored;
  // Dropping an old link lets create_symlink succeed when a port is linked again.
  std::filesystem::remove(link, ignored);
  std::filesystem::create_symlink(slavePath_, link);
}

void PseudoTerminal::Send(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    // A write cut off by a signal is retried; after a short write the rest goes in the next round.
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "far-end write failed: errno " << errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string PseudoTerminal::Receive(std::size_t count, int waitMs) const {
  std::string got;
  while (got.size() < count) {
    pollfd fd{master_, POLLIN, 0};
    // Stops on timeout, poll error or an event without readable data, such as a hang-up.
    if (::poll(&fd, 1, waitMs) <= 0 || (fd.revents & POLLIN) == 0) break;
    char buffer[512];
    const std::size_t want = std::min(sizeof buffer, count - got.size());
    const ssize_t n = ::read(master_, buffer, want);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void PseudoTerminal::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

}  // namespace testsupport
