/*
 * Tests ConfigFile's registry helpers, which go through platform::RegistryStore: key paths with
 * and without the Wow64 prefix, key text "0" standing for the product key, and the failure rules.
 * When the key is missing, writes and reads fail without creating anything under the temp home's
 * Etc folder. Binary reads must fit the caller's buffer, and string reads report whether the key
 * opened rather than whether the value exists.
 */
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "platform/RegistryStore.h"
#include "tests/support/TempHome.h"

namespace {

using platform::RegistryHive;

TEST(ConfigRegistryTest, KeyPathsFollowTheWow64Flag) {
  // The host is not Wow64, so the no-argument forms return paths without the Wow6432Node segment.
  EXPECT_FALSE(IsWow64());
  EXPECT_EQ(ConfigFile::GetProductRegKey(), "Software\\Trevale\\ZarnPC\\");
  EXPECT_EQ(ConfigFile::GetPrivateRegKey(), "Software\\Trevale\\OrvalinkDirectPrivate\\");
  EXPECT_EQ(ConfigFile::GetProductRegKey(true), "Software\\Wow6432Node\\Trevale\\ZarnPC\\");
  EXPECT_EQ(ConfigFile::GetPrivateRegKey(true),
            "Software\\Wow6432Node\\Trevale\\OrvalinkDirectPrivate\\");
}

TEST(ConfigRegistryTest, WriteOnMissingProductKeyFailsAndCreatesNothing) {
  testsupport::TempHome home;
  ConfigFile config;
  const unsigned char bytes[] = {1, 2, 3};
  // No product key exists yet, so the write fails instead of creating one.
  EXPECT_FALSE(config.WriteRegBinary(kRegRootLocalMachine, "0", "PARAMDB", bytes, sizeof bytes));
  unsigned char buffer[8];
  std::size_t length = 99;
  EXPECT_FALSE(config.ReadRegBinary(kRegRootLocalMachine, "0", "PARAMDB", buffer, sizeof buffer,
                                    length));
  // A failed binary read leaves length as it was (99).
  EXPECT_EQ(length, 99u);
  std::string text = "stale";
  EXPECT_FALSE(config.ReadRegString(kRegRootLocalMachine,
                                    ConfigFile::GetPrivateRegKey().c_str(), "DB_UserName", text));
  // A failed string read clears the output ("stale" becomes empty).
  EXPECT_EQ(text, "");
  EXPECT_TRUE(std::filesystem::is_empty(home.Etc()));
}

TEST(ConfigRegistryTest, KeyTextZeroIsTheProductKey) {
  testsupport::TempHome home;
  platform::RegistryStore store;
  ASSERT_TRUE(store.CreateKey(RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()));
  ConfigFile config;
  const unsigned char bytes[] = {0, 0xFE, 7, 0};
  // Root 0 and the key text "0" reach the product key in the local-machine hive, since the read
  // below finds the bytes there. The value name matches regardless of case.
  EXPECT_TRUE(config.WriteRegBinary(0, "0", "OVL_PASSWORD_", bytes, sizeof bytes));

  unsigned char buffer[256];
  std::size_t length = 0;
  EXPECT_TRUE(config.ReadRegBinary(kRegRootLocalMachine, ConfigFile::GetProductRegKey().c_str(),
                                   "ovl_password_", buffer, sizeof buffer, length));
  ASSERT_EQ(length, sizeof bytes);
  EXPECT_EQ(std::memcmp(buffer, bytes, sizeof bytes), 0);
  platform::RegistryKey key;
  EXPECT_TRUE(config.OpenRegKey(key, kRegRootLocalMachine, "0"));
  // Key "0" opens only with the local-machine root here; the current-user root and root 7 fail.
  EXPECT_FALSE(config.OpenRegKey(key, kRegRootCurrentUser, "0"));
  EXPECT_FALSE(config.OpenRegKey(key, 7, "0"));
  // The failed opens leave key closed even though the first call had opened it.
  EXPECT_FALSE(key.IsOpen());
}

TEST(ConfigRegistryTest, BinaryReadsNeedBytesThatFit) {
  testsupport::TempHome home;
  platform::RegistryStore store;
  ASSERT_TRUE(store.CreateKey(RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()));
  ConfigFile config;
  const std::string big(300, 'b');
  ASSERT_TRUE(config.WriteRegBinary(0, "0", "BIG", big.data(), big.size()));
  ASSERT_TRUE(config.WriteRegBinary(0, "0", "EMPTY", "", 0));
  char buffer[256];
  std::size_t length = 5;
  // The 300-byte value does not fit the 256-byte buffer and is refused rather than cut. An empty
  // value and a missing one are refused too, and length stays 5 through all three.
  EXPECT_FALSE(config.ReadRegBinary(0, "0", "BIG", buffer, sizeof buffer, length));
  EXPECT_FALSE(config.ReadRegBinary(0, "0", "EMPTY", buffer, sizeof buffer, length));
  EXPECT_FALSE(config.ReadRegBinary(0, "0", "MISSING", buffer, sizeof buffer, length));
  EXPECT_EQ(length, 5u);
}

TEST(ConfigRegistryTest, StringReadsReportTheKeyNotTheValue) {
  testsupport::TempHome home;
  platform::RegistryStore store;
  ASSERT_TRUE(store.CreateKey(RegistryHive::kLocalMachine, ConfigFile::GetPrivateRegKey()));
  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(store, RegistryHive::kLocalMachine, ConfigFile::GetPrivateRegKey()));
  ASSERT_TRUE(key.WriteValue("DB_UserName", "legacyUser"));
  ConfigFile config;
  std::string text;
  const std::string path = ConfigFile::GetPrivateRegKey();
  // The value name matches regardless of case.
  EXPECT_TRUE(config.ReadRegString(0, path.c_str(), "db_username", text));
  EXPECT_EQ(text, "legacyUser");
  // A missing value in an existing key still returns true, with empty text.
  EXPECT_TRUE(config.ReadRegString(0, path.c_str(), "DB_Password", text));
  EXPECT_EQ(text, "");
  // A path that climbs out with ".." segments is refused.
  EXPECT_FALSE(config.ReadRegString(0, "Software\\..\\..\\etc", "passwd", text));
}

}  // namespace
