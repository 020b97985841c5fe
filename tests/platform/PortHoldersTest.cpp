#include "platform/PortHolders.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "platform/ListeningSocket.h"
#include "tests/support/HeldPort.h"

namespace {

// A port that another process listens on is found with that process's pid
// and command name; this process's own sockets are never named (its own
// listener is not "another program"), and a port that nobody holds has no
// holder.
TEST(PortHoldersTest, NamesTheOtherProcessThatListensOnThePort) {
  testsupport::HeldPort held("zarn-holder");
  ASSERT_NE(held.Port(), 0);
  const std::vector<platform::PortHolder> holders = platform::PortHolders(held.Port());
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, held.Pid());
  EXPECT_EQ(holders[0].program, "zarn-holder");

  platform::ListeningSocket own;
  ASSERT_EQ(own.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  ASSERT_TRUE(own.Listen(1));
  EXPECT_TRUE(platform::PortHolders(own.Port()).empty());
  const int port = own.Port();
  own.Close();
  EXPECT_TRUE(platform::PortHolders(port).empty());
}

// A bound UDP socket holds its port as a TCP listener does.
TEST(PortHoldersTest, AUdpSocketOfAnotherProcessIsAHolderToo) {
  platform::ListeningSocket socket;
  ASSERT_EQ(socket.Open(SOCK_DGRAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  const int port = socket.Port();
  socket.Close();
  const std::vector<platform::PortHolder> holders = platform::PortHolders(port);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, pid);
}

}  // namespace
