#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cstdlib>

#include "setup/ProcessRunner.h"
#include "tests/support/TempHome.h"

namespace {

ProcessCommand Shell(const std::string& script) {
  ProcessCommand c;
  c.argv = {"/bin/sh", "-c", script};
  return c;
}

TEST(ProcessRunnerTest, EnvironmentChangesReachOnlyTheChild) {
  ::setenv("ZARN_RUNNER_KEPT", "kept", 1);
  ::setenv("ZARN_RUNNER_GONE", "inherited", 1);
  ::setenv("ZARN_RUNNER_SET", "old", 1);
  ProcessCommand c = Shell("printf '%s|%s|%s|%s' \"$ZARN_RUNNER_KEPT\" \"${ZARN_RUNNER_GONE-unset}\" "
                           "\"$ZARN_RUNNER_SET\" \"$ZARN_RUNNER_NEW\"");
  c.unsetEnv = {"ZARN_RUNNER_GONE"};
  c.setEnv = {{"ZARN_RUNNER_SET", "new;value"}, {"ZARN_RUNNER_NEW", "a b"}};
  std::string out;
  EXPECT_EQ(SpawnProcessRunner().Run(c, &out), 0);
  EXPECT_EQ(out, "kept|unset|new;value|a b");
  EXPECT_STREQ(std::getenv("ZARN_RUNNER_SET"), "old");
  EXPECT_STREQ(std::getenv("ZARN_RUNNER_GONE"), "inherited");
}

TEST(ProcessRunnerTest, OutputIsAppendedOrReplacedAndInputIsEmpty) {
  testsupport::TempHome home;
  const std::string log = home.Home() + "out.log";
  ProcessCommand c = Shell("read line; echo \"got:$line\"; echo err >&2");
  c.outputPath = log;
  c.output = OutputMode::kAppend;
  SpawnProcessRunner runner;
  EXPECT_EQ(runner.Run(c), 0);
  EXPECT_EQ(runner.Run(c), 0);
  EXPECT_EQ(testsupport::ReadFile(log), "got:\nerr\ngot:\nerr\n");
  c.output = OutputMode::kReplace;
  EXPECT_EQ(runner.Run(c), 0);
  EXPECT_EQ(testsupport::ReadFile(log), "got:\nerr\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);

  // A link in the log's place is not followed.
  const std::string target = home.Home() + "target", link = home.Home() + "link.log";
  testsupport::WriteFile(target, "keep\n");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  c.outputPath = link;
  EXPECT_EQ(runner.Run(c), kProcessNotStarted);
  EXPECT_EQ(testsupport::ReadFile(target), "keep\n");
}

TEST(ProcessRunnerTest, StatusesOfTheChild) {
  SpawnProcessRunner runner;
  EXPECT_EQ(runner.Run(Shell("exit 3")), 3);
  EXPECT_EQ(runner.Run(Shell("kill -INT $$")), kProcessSignalBase + SIGINT);
  ProcessCommand relative;
  relative.argv = {"sh", "-c", "exit 0"};
  EXPECT_EQ(runner.Run(relative), kProcessNotStarted);
  ProcessCommand missing;
  missing.argv = {"/nonexistent/program"};
  EXPECT_EQ(runner.Run(missing), kProcessNotStarted);
  EXPECT_EQ(runner.Run(ProcessCommand{}), kProcessNotStarted);
}

}  // namespace
