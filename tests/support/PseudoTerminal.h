#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// A pseudo-terminal whose master end plays the far end of a serial line (the
// automation). The slave end is what the code under test opens, usually
// through a link made by LinkAsComPort.
class PseudoTerminal {
 public:
  // Opens a new pair; fails the test when it cannot.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Links the slave as "$ZARNPC_HOME/dev/COMn", replacing an earlier link.
  void LinkAsComPort(int comPort) const;

  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }

  // Writes bytes from the far end; fails the test when they do not all go.
  void Send(std::string_view bytes) const;
  // Reads from the far end until `count` bytes came or waitMs passed with
  // nothing new; returns what came.
  std::string Receive(std::size_t count, int waitMs = 5000) const;
  // Closes the far end: the slave then sees a hang-up.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace testsupport
