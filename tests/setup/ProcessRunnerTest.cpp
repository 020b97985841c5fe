/*
 * Tests SpawnProcessRunner, which starts a ProcessCommand's argv as a child with its environment
 * edits, input, working folder and output file. It collects standard output and error, and maps
 * how the child ended to a status.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cstdlib>

#include "setup/ProcessRunner.h"
#include "tests/support/TempHome.h"

namespace {

// /bin/sh is named by absolute path, because a bare program name is not started, as
// StatusesOfTheChild shows.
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
  // ${VAR-unset} prints unset only for an unset variable, so the output tells an unset GONE from
  // an empty one.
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
  // Standard input is empty, so read gets nothing, and standard error goes to the same file as
  // standard output.
  EXPECT_EQ(testsupport::ReadFile(log), "got:\nerr\ngot:\nerr\n");
  c.output = OutputMode::kReplace;
  EXPECT_EQ(runner.Run(c), 0);
  EXPECT_EQ(testsupport::ReadFile(log), "got:\nerr\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The log keeps no permission bits for others.
  EXPECT_EQ(st.st_mode & 0007, 0u);

  // A link in the log's place is not followed.
  const std::string target = home.Home() + "target", link = home.Home() + "link.log";
  testsupport::WriteFile(target, "keep\n");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  c.outputPath = link;
  // Opening the output path refuses a symbolic link, so the child never starts and the target
  // keeps its text.
  EXPECT_EQ(runner.Run(c), kProcessNotStarted);
  EXPECT_EQ(testsupport::ReadFile(target), "keep\n");
}

// The child reads the command's input, starts in the root folder whatever
// the caller's, and hands back what it wrote to standard error apart from
// its standard output; more standard error than a pipe holds does not
// stop it.
TEST(ProcessRunnerTest, InputFolderAndStandardErrorOfTheChild) {
  testsupport::TempHome home;
  char caller[4096];
  ASSERT_NE(::getcwd(caller, sizeof caller), nullptr);
  // The caller's folder is changed to the temporary home and restored after the run, so pwd
  // printing / shows that the child moved.
  ASSERT_EQ(::chdir(home.Home().c_str()), 0);
  ProcessCommand c = Shell("pwd; while read -r line; do echo \"in:$line\"; done; "
                           "echo 'some trouble' >&2; head -c 100000 /dev/zero | tr '\\0' x >&2");
  c.input = "first\nsecond\n";
  std::string out, errors;
  EXPECT_EQ(SpawnProcessRunner().Run(c, &out, &errors), 0);
  ASSERT_EQ(::chdir(caller), 0);
  EXPECT_EQ(out, "/\nin:first\nin:second\n");
  EXPECT_TRUE(errors.starts_with("some trouble\nxxx")) << errors.substr(0, 40);
  // Standard error is kept up to 65536 bytes: 13 bytes of text plus 100000 x's is more than that,
  // and the run still ends with 0.
  EXPECT_EQ(errors.size(), 64u * 1024);
}

TEST(ProcessRunnerTest, StatusesOfTheChild) {
  SpawnProcessRunner runner;
  EXPECT_EQ(runner.Run(Shell("exit 3")), 3);
  // A child ended by a signal gives kProcessSignalBase plus the signal number.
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
