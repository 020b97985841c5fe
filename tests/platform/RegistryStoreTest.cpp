#include "platform/RegistryStore.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

namespace {

using platform::RegistryHive;

TEST(RegistryStoreTest, KeysAreFoldersValuesAreFilesNamesIgnoreCase) {
  testsupport::TempHome home;
  platform::RegistryStore store;
  ASSERT_TRUE(store.CreateKey(RegistryHive::kLocalMachine, "Software\\Trevale\\ZarnPC\\"));
  // Example: leading and trailing backslashes are dropped and each segment is lower-cased, so
  // "\SOFTWARE\trevale\ZarnPC" ends in software/trevale/zarnpc/.
  EXPECT_EQ(store.KeyFolder(RegistryHive::kLocalMachine, "\\SOFTWARE\\trevale\\ZarnPC"),
            home.Etc() + "registry/local_machine/software/trevale/zarnpc/");
  // Each hive has its own folder, so a key made under local machine does not exist under current
  // user.
  EXPECT_FALSE(store.KeyExists(RegistryHive::kCurrentUser, "Software\\Trevale\\ZarnPC"));

  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(store, RegistryHive::kLocalMachine, "software\\TREVALE\\zarnpc"));
  const std::string bytes("\x01\x00\xFF", 3);
  // The value is written with an upper-case name and read back with a mixed-case one; the bytes
  // include a zero and 0xFF to show values are stored as raw bytes.
  EXPECT_TRUE(key.WriteValue("PARAMDB", bytes));
  std::string read;
  EXPECT_TRUE(key.ReadValue("ParamDB", read));
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(key.ReadValue("OVL_PASSWORD_", read));
  const auto perms = std::filesystem::status(
      store.KeyFolder(RegistryHive::kLocalMachine, "Software\\Trevale\\ZarnPC") + "paramdb")
                         .permissions();
  // Masking with perms::all drops any set-id or sticky bits so only the 0640 access bits are
  // compared.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST(RegistryStoreTest, MissingKeyIsNeverCreated) {
  testsupport::TempHome home;
  platform::RegistryStore store;
  platform::RegistryKey key;
  EXPECT_FALSE(key.Open(store, RegistryHive::kLocalMachine, "Software\\Trevale\\ZarnPC"));
  EXPECT_FALSE(key.IsOpen());
  // A key that failed to open holds no folder, so writes through it fail.
  EXPECT_FALSE(key.WriteValue("PARAMDB", "x"));

  // A key removed after it was opened is not made again by a write.
  ASSERT_TRUE(store.CreateKey(RegistryHive::kLocalMachine, "Software\\Gone"));
  ASSERT_TRUE(key.Open(store, RegistryHive::kLocalMachine, "Software\\Gone"));
  // The folder is empty because nothing was written to it, so remove deletes it.
  std::filesystem::remove(store.KeyFolder(RegistryHive::kLocalMachine, "Software\\Gone"));
  // The write fails rather than making the folder again, and the checks below confirm nothing was
  // recreated.
  EXPECT_FALSE(key.WriteValue("PARAMDB", "x"));
  EXPECT_FALSE(store.KeyExists(RegistryHive::kLocalMachine, "Software\\Gone"));
  EXPECT_FALSE(std::filesystem::exists(home.Etc() + "registry/local_machine/software/gone"));
}

TEST(RegistryStoreTest, PathsAndNamesThatCouldLeaveTheStoreAreRefused) {
  testsupport::TempHome home;
  platform::RegistryStore store;
  // These are refused: an empty path, a root-only path, "." or ".." segments, empty segments from
  // doubled backslashes, and forward slashes.
  for (const char* path : {"", "\\", "Software\\..\\..\\..\\tmp", "..", "Software\\.",
                           "Software\\\\Trevale", "Software/../x", "a\\b/c"}) {
    EXPECT_EQ(store.KeyFolder(RegistryHive::kLocalMachine, path), "") << path;
    EXPECT_FALSE(store.CreateKey(RegistryHive::kLocalMachine, path)) << path;
  }
  // An embedded zero byte is also refused; the string is built with an explicit length so the zero
  // is kept.
  EXPECT_EQ(store.KeyFolder(RegistryHive::kLocalMachine, std::string("a\0b", 3)), "");

  ASSERT_TRUE(store.CreateKey(RegistryHive::kLocalMachine, "Software"));
  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(store, RegistryHive::kLocalMachine, "Software"));
  // The same rules apply to value names, so neither a read nor a write can name a file outside the
  // key's folder.
  for (const char* name : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_FALSE(key.WriteValue(name, "x")) << name;
    std::string read;
    EXPECT_FALSE(key.ReadValue(name, read)) << name;
  }
  // Nothing was made outside the key's own folder.
  EXPECT_FALSE(std::filesystem::exists(home.Etc() + "registry/local_machine/x"));
  EXPECT_FALSE(std::filesystem::exists(home.Etc() + "registry/x"));
}

}  // namespace
