/*
 * Checks that WriteFileAtomic replaces a file's content, leaves nothing but the target in its
 * folder and gives others no read permission, and that it fails rather than write into a folder
 * that does not exist.
 */
#include "platform/AtomicFile.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

TEST(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFile) {
  testsupport::TempHome home;
  const std::string path = home.Home() + "a.ini";
  ASSERT_TRUE(platform::WriteFileAtomic(path, "first"));
  ASSERT_TRUE(platform::WriteFileAtomic(path, "second"));
  std::string content;
  ASSERT_TRUE(platform::ReadWholeFile(path, content));
  EXPECT_EQ(content, "second");
  // A single entry means no temporary file from either write was left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.Home())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST(AtomicFileTest, FailsIntoAMissingFolder) {
  testsupport::TempHome home;
  EXPECT_FALSE(platform::WriteFileAtomic(home.Home() + "missing/a.ini", "x"));
  std::string content;
  EXPECT_FALSE(platform::ReadWholeFile(home.Home() + "missing/a.ini", content));
}
