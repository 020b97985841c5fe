/*
 * Tests that ConfigFile stays whole when several writers share one ini file. A reader in this
 * process must never see a torn file while a forked child rewrites a 20000-character value.
 * Writers in two processes, or in four threads each with its own ConfigFile, must lose none of
 * each other's keys. SetUp selects the receiver ini inside the temporary home.
 */
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "tests/support/TempHome.h"

namespace {

class ConfigConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ConfigFile::SetIniFile(kIniNameReceiver)); }

  // Runs `body` in a child process; returns its pid. The child ends with
  // status 0, or 1 when body returns false.
  template <typename Body>
  static pid_t Spawn(Body body) {
    const pid_t pid = ::fork();
    // _exit rather than exit, so the child runs no exit handlers or static destructors copied from
    // the test process by fork.
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, for example when a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempHome home_;
};

TEST_F(ConfigConcurrencyTest, ReadersSeeOnlyWholeFilesWhileAnotherProcessWrites) {
  constexpr std::size_t kLength = 20000;
  // Long values make each write large. Z_=end after A_ reveals a file that was read while cut
  // short.
  const std::string xs(kLength, 'x'), ys(kLength, 'y');
  testsupport::WriteFile(ConfigFile::GetIniPath(),
                         "[NETWORKCFG]\nA_=" + xs + "\nZ_=end\n");
  constexpr int kWrites = 60;
  const pid_t child = Spawn([&] {
    ConfigFile writer;
    for (int i = 1; i <= kWrites; ++i) {
      // Odd writes store ys and even writes store xs, so the last write (i = 60) leaves xs.
      const std::string& text = (i % 2 == 0) ? xs : ys;
      if (!writer.WriteString("A_", text.c_str(), text.size())) return false;
    }
    return true;
  });
  ASSERT_GT(child, 0);

  ConfigFile reader;
  std::vector<char> value(kLength + 1);
  char end[8];
  int reads = 0, torn = 0, status = 0;
  pid_t done = 0;
  while (done == 0) {
    // WNOHANG only polls. The reads still run in the iteration that first sees the exit, so one
    // full read follows the child's end.
    done = ::waitpid(child, &status, WNOHANG);
    int endStatus = -1;
    reader.ReadString("Z_", end, sizeof end, "", &endStatus);
    reader.ReadString("A_", value.data(), value.size(), "", nullptr);
    const std::string a(value.data());
    // A read is torn when Z_ is missing or not "end", or A_ is neither all x nor all y.
    if (endStatus != 0 || std::string(end) != "end" || (a != xs && a != ys)) ++torn;
    ++reads;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // The other process's last write is seen at the next read.
  reader.ReadString("A_", value.data(), value.size(), "", nullptr);
  EXPECT_EQ(std::string(value.data()), kWrites % 2 == 0 ? xs : ys);
}

TEST_F(ConfigConcurrencyTest, WritersOfTwoProcessesLoseNoUpdate) {
  constexpr int kKeys = 40;
  auto writeKeys = [](char prefix) {
    ConfigFile writer;
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = std::string(1, prefix) + "_" + std::to_string(i);
      if (!writer.WriteInteger(key.c_str(), i)) return false;
    }
    return true;
  };
  const pid_t child = Spawn([&] { return writeKeys('C'); });
  ASSERT_GT(child, 0);
  // The parent writes its P keys while the child writes C keys. Afterwards every key of both must
  // be present.
  EXPECT_TRUE(writeKeys('P'));
  ASSERT_EQ(Wait(child), 0);

  ConfigFile reader;
  for (const char prefix : {'C', 'P'}) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = std::string(1, prefix) + "_" + std::to_string(i);
      // The default -1 marks a key that one writer's rewrite dropped.
      EXPECT_EQ(reader.ReadInteger(key.c_str(), -1), i) << key;
    }
  }
}

TEST_F(ConfigConcurrencyTest, WriterThreadsLoseNoUpdate) {
  constexpr int kThreads = 4, kKeys = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // A separate ConfigFile per thread, so updates must survive across instances in one process
      // too.
      ConfigFile writer;
      for (int i = 0; i < kKeys; ++i) {
        writer.WriteInteger(("T" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ConfigFile reader;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "T" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(reader.ReadInteger(key.c_str(), -1), i) << key;
    }
  }
}

}  // namespace
