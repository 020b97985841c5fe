#pragma once
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/ListeningSocket.h"

namespace testsupport {

// A TCP port on 127.0.0.1 that another process holds: a child named
// `name` (at most 15 characters, the kernel's command name) listening on
// it until the object goes. Port() is 0 when it could not be made.
class HeldPort {
 public:
  explicit HeldPort(const std::string& name) {
    platform::ListeningSocket socket;
    if (socket.Open(SOCK_STREAM, "127.0.0.1", 0) != platform::ListenResult::kOk ||
        !socket.Listen(1)) {
      return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls that are safe after a fork of a threaded process: the
      // child keeps the socket until the parent's end of the pipe closes.
      ::close(ends[1]);
      ::prctl(PR_SET_NAME, name.c_str());
      char byte;
      while (::read(ends[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ends[0]);
    if (pid < 0) {
      ::close(ends[1]);
      return;
    }
    pid_ = pid;
    release_ = ends[1];
    port_ = socket.Port();
  }
  ~HeldPort() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int Port() const { return port_; }
  int Pid() const { return static_cast<int>(pid_); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
