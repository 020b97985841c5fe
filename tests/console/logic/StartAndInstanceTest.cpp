/*
 * Tests the start-code report table, the startup and restart runners that show their box through a
 * capture sink, and the single-instance lock file. Each start code maps to whether the program
 * runs, a box caption and text, and an exit code. The lock tests take locks at paths in a
 * temporary home and check the file's mode, a second take, other roles' files, release, a link at
 * the path, and the messages when the file cannot be made.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/InstanceLock.h"
#include "console/StartReport.h"
#include "tests/support/TempHome.h"

namespace {

TEST(StartReportTest, EachStartCodeGivesItsBoxAndExitCode) {
  struct Case {
    int code;
    bool run;
    const char* caption;
    const char* text;
    int exitCode;
  };
  // Code 0 runs with no box, and 2012 quotes the DSN argument in its text and exits 0. Codes
  // without their own text show "Error code: " with the number right-aligned in four places, so 98
  // gets two spaces in front.
  const Case cases[] = {
      {0, true, "", "", 0},
      {2005, false, "ZarnPC Application Fatal Error - ", "Network Failure", 1},
      {2012, false, "",
       "Error: Database error. Unable to connect to database server.  DSN:ZarnDSN Closing Application.", 0},
      {2013, false, "ZarnPC Application Fatal Error - ", "Network error connecting to database.", 1},
      {2004, false, "ZarnPC Application Fatal Error - ", "Communicator port cannot be listened on", 1},
      {2014, false, "ZarnPC Application Fatal Error - ", "Receiver Account already in use.", 1},
      {2015, false, "ZarnPC Application Fatal Error - ", "Error code: 2015", 1},
      {2042, false, "ZarnPC Application Fatal Error - ", "Error code: 2042", 1},
      {98, false, "ZarnPC Application Fatal Error - ", "Error code:   98", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const StartReport report = StartReportFor(c.code, "ZarnDSN");
    EXPECT_EQ(report.run, c.run);
    EXPECT_EQ(report.caption, c.caption);
    EXPECT_EQ(report.text, c.text);
    EXPECT_EQ(report.exitCode, c.exitCode);
  }
}

// A failed start shows its box, ends the partly started engine and gives
// the exit code; a good start shows nothing.
TEST(StartReportTest, RunStartupShowsTheBoxAndEndsTheEngine) {
  testsupport::TempHome home;
  platform::CaptureSink sink;
  const StartReasons none;
  // RunStartup returns -1 when the program should go on, otherwise the exit code; only a failed
  // start writes to the sink.
  EXPECT_EQ(RunStartup(0, sink, none), -1);
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_EQ(RunStartup(2005, sink, none), 1);
  ASSERT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(sink.Messages()[0].caption, "ZarnPC Application Fatal Error - ");
  EXPECT_EQ(sink.Messages()[0].text, "Network Failure");
  // 2012 returns exit code 0, as its table row gives, and not the -1 that lets the program run.
  EXPECT_EQ(RunStartup(2012, sink, none), 0);
}

// A start that ends on this machine's set-up (no program folder, no
// installation file) names the folder or file and says what to do, under
// the code's own text.
TEST(StartReportTest, AMissingSetUpIsNamedWithWhatToDo) {
  // Each case makes its own home. The folder case points ZARNPC_HOME at a path that does not
  // exist; the file case leaves the new home without install.conf.
  struct Case {
    const char* name;
    bool folderMissing;
    std::string (*reason)(const testsupport::TempHome&);
  } cases[] = {
      {"no program folder", true,
       [](const testsupport::TempHome& h) { return "Program folder " + h.Home() + "missing/ is missing"; }},
      {"no installation file", false,
       [](const testsupport::TempHome& h) { return "Installation file " + h.Etc() + "install.conf is missing"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    const std::string reason = c.reason(home);
    if (c.folderMissing) ::setenv("ZARNPC_HOME", (home.Home() + "missing").c_str(), 1);
    platform::CaptureSink sink;
    StartReasons reasons;
    // StartPC fills reasons, and RunStartup puts the code's text, the reason and kSetUpRemedy on
    // three lines of one box.
    EXPECT_EQ(RunStartup(StartPC(reasons), sink, reasons), 1);
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].caption, "ZarnPC Application Fatal Error - ");
    EXPECT_EQ(sink.Messages()[0].text, "Error Starting Configuration File.\n" + reason + "\n" + kSetUpRemedy);
  }
}

// A restart the engine ran on its own that failed ends the program as a
// failed start does, with the engine's reason when it gives one.
TEST(StartReportTest, FailedRestartShowsTheReasonAndGivesTheExitCode) {
  testsupport::TempHome home;
  platform::CaptureSink sink;
  // A failed restart gives the same box and exit code as a failed start of the same code.
  EXPECT_EQ(ReportFailedRestart(2005, sink), 1);
  ASSERT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(sink.Messages()[0].caption, "ZarnPC Application Fatal Error - ");
  EXPECT_EQ(sink.Messages()[0].text, "Network Failure");
}

TEST(InstanceLockTest, SecondTakeIsRefusedWithTheMessageAndExitZero) {
  testsupport::TempHome home;
  const std::string path = home.Home() + "PCZarn.lock";
  platform::CaptureSink sink;
  std::unique_ptr<InstanceLock> first;
  // -1 means the lock was taken and startup goes on.
  ASSERT_EQ(CheckSingleInstance(path, first, sink), -1);
  ASSERT_NE(first, nullptr);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The lock file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::unique_ptr<InstanceLock> second;
  // A second take of a held path returns 0 and no lock, after exactly one message.
  EXPECT_EQ(CheckSingleInstance(path, second, sink), 0);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(sink.Messages()[0].text, "An instance of ZarnPC is already running.");

  // The other role's lock is its own.
  std::unique_ptr<InstanceLock> other;
  // Another file name gives its own lock while the first is still held.
  EXPECT_EQ(CheckSingleInstance(home.Home() + "SPZarn.lock", other, sink), -1);

  // Once the first ends, a new instance may start.
  first.reset();
  // Destroying the first lock frees the path for a new take.
  EXPECT_EQ(CheckSingleInstance(path, second, sink), -1);
}

// A lock file that cannot be made in the program folder (where it goes
// without a runtime folder) is named with its reason and what to do.
TEST(InstanceLockTest, ALockThatCannotBeMadeSaysWhatToDo) {
  testsupport::TempHome home;
  const std::string file = home.Home() + "a-file";
  // A plain file used as the program folder, so a lock path under it fails with "Not a directory".
  testsupport::WriteFile(file, "");
  struct Case {
    std::string folder;
    std::string text;
  } cases[] = {
      {home.Home() + "missing/",
       "Cannot use the instance lock file " + home.Home() + "missing/PCZarn.lock: No such file or directory\n"
       "The program folder " + home.Home() + "missing/ is missing. " + kSetUpRemedy},
      {file + "/",
       "Cannot use the instance lock file " + file + "/PCZarn.lock: Not a directory\n"
       "XDG_RUNTIME_DIR is not set, so the lock goes into the program folder " + file +
           "/: start the console in a desktop session, which sets it."},
  };
  // Each case sets ZARNPC_HOME to the folder the lock goes into. A failed make returns 1 with one
  // message naming the path and the system's error. A missing folder adds kSetUpRemedy; a path
  // under a file adds the advice to start in a desktop session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ::setenv("ZARNPC_HOME", c.folder.c_str(), 1);
    platform::CaptureSink sink;
    std::unique_ptr<InstanceLock> lock;
    EXPECT_EQ(CheckSingleInstance(c.folder + "PCZarn.lock", lock, sink), 1);
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].text, c.text);
  }
}

TEST(InstanceLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  testsupport::TempHome home;
  const std::string target = home.Home() + "elsewhere";
  const std::string path = home.Home() + "PCZarn.lock";
  // A symbolic link sits where the lock file goes, pointing at a path that does not exist.
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  platform::CaptureSink sink;
  std::unique_ptr<InstanceLock> lock;
  // The take fails with exit code 1 and no lock, and the message names the link's path.
  EXPECT_EQ(CheckSingleInstance(path, lock, sink), 1);
  EXPECT_EQ(lock, nullptr);
  // The target still does not exist, so opening the lock did not follow the link.
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
  ASSERT_EQ(sink.Messages().size(), 1u);
  EXPECT_NE(sink.Messages()[0].text.find(path), std::string::npos);
}

TEST(InstanceLockTest, TheLockLivesInTheUsersRuntimeFolder) {
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  // The path is XDG_RUNTIME_DIR, a slash, the role name and ".lock".
  EXPECT_EQ(InstanceLockPath("SPZarn"), "/run/user/4242/SPZarn.lock");
  // Restores XDG_RUNTIME_DIR as it was, unsetting it if it was absent, so later tests see the
  // starting environment even after a failed EXPECT.
  if (before != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
