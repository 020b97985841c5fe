/*
 * Exercises ConfigFile's write side against a fresh ini file in a temporary home. Each test writes
 * through config_, then checks the raw file text with Content() and the read path with Read().
 * Together they pin down several rules: edits keep the case, comments and CRLF ends of the lines
 * they don't touch; values and key names are cut to fixed lengths; line breaks in a value cannot
 * start new lines; deletion removes every copy of a key in its section; and an unreadable file is
 * left as it was. FileModesHold lets that last check hold under root.
 */
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "tests/support/TempHome.h"

namespace {

// Takes the overrides of file modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH)
// out of this thread's effective capabilities for its life, so that a
// file's mode holds for root too. Held() is false when that failed.
class FileModesHold {
 public:
  // Saves the current capability sets first so the destructor can put them back. If capget fails,
  // held_ stays false and nothing is changed. Only the first data word is lowered, because both
  // capability numbers are below 32, and CAP_TO_MASK maps them into that word.
  FileModesHold() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // this thread
    // With version 3 the kernel fills two data structs, which is why saved_ has two entries.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Works on a copy so saved_ keeps the original sets for the restore.
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
    held_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~FileModesHold() {
    // Restores only after a successful lowering, so a failed capset is never followed by a second
    // one.
    if (held_) ::syscall(SYS_capset, &header_, saved_);
  }
  // A copy would restore the same saved sets a second time when it is destroyed.
  FileModesHold(const FileModesHold&) = delete;
  FileModesHold& operator=(const FileModesHold&) = delete;

  bool Held() const { return held_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool held_ = false;
};

class ConfigFileWriteTest : public ::testing::Test {
 protected:
  // The location is static and shared by every ConfigFile object. home_ is built before SetUp
  // runs, so the path lands inside the temporary home.
  void SetUp() override { ASSERT_TRUE(ConfigFile::SetIniFile(kIniNameReceiver)); }
  std::string Content() const { return testsupport::ReadFile(ConfigFile::GetIniPath()); }
  // Returns "<default>" when the key is missing or empty, so a test can tell a stored empty value
  // from a missing one.
  std::string Read(const char* key) const {
    char buffer[256];
    config_.ReadString(key, buffer, sizeof buffer, "<default>", nullptr);
    return buffer;
  }

  testsupport::TempHome home_;
  ConfigFile config_;
};

// The first write creates both the file and an upper-case [NETWORKCFG] header with LF line ends.
// Masking with perms::all compares only the nine rwx bits, expecting 0640.
TEST_F(ConfigFileWriteTest, WritesCreateFileAndSectionWithMode0640) {
  EXPECT_TRUE(config_.WriteString(kKeyPcsListenIp, "10.1.2.3", 8));
  EXPECT_TRUE(config_.WriteInteger(kKeyDirectMode, -2));
  // New keys are appended in the order they were written.
  EXPECT_EQ(Content(), "[NETWORKCFG]\nPCSLISTEN_IP_=10.1.2.3\nDIRECT_MODE_=-2\n");
  EXPECT_EQ(config_.ReadInteger(kKeyDirectMode, 0), -2);
  const auto perms = std::filesystem::status(ConfigFile::GetIniPath()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

// Section and key names match regardless of case. A rewritten line drops the spaces around '=' but
// keeps its own key spelling. A new key goes after the section's last key line, before the blank
// line. The [OTHER] copy of WEBPORT_ is untouched.
TEST_F(ConfigFileWriteTest, EditsKeepTheRestOfTheFile) {
  testsupport::WriteFile(ConfigFile::GetIniPath(),
                         "; kept comment\r\n"
                         "[NetworkCfg]\r\n"
                         "Pcslisten_Port_ = 81\r\n"
                         "; note\r\n"
                         "WEBPORT_=443\r\n"
                         "\r\n"
                         "[OTHER]\r\n"
                         "WEBPORT_=1\r\n");
  EXPECT_TRUE(config_.WriteInteger(kKeyPcsListenPort, 80));
  EXPECT_TRUE(config_.WriteString(kKeyLocaleId, "1031", 4));
  config_.DeleteKey(kKeyWebPort);
  EXPECT_EQ(Content(),
            "; kept comment\r\n"
            "[NetworkCfg]\r\n"
            "Pcslisten_Port_=80\r\n"
            "; note\r\n"
            "LOCALE_ID_=1031\r\n"
            "\r\n"
            "[OTHER]\r\n"
            "WEBPORT_=1\r\n");
  // A section missing from a file without a final line end is appended.
  testsupport::WriteFile(ConfigFile::GetIniPath(), "[OTHER]\nA=1");
  EXPECT_TRUE(config_.WriteString("B_", "2", 1));
  EXPECT_EQ(Content(), "[OTHER]\nA=1\n[NETWORKCFG]\nB_=2\n");
}

// The length is a byte limit on the stored value. A cut that would fall inside a UTF-8 sequence
// backs off before it: with "a", C3, A9, "z" and a length of 2, the lone lead byte C3 is dropped
// and only "a" is kept.
TEST_F(ConfigFileWriteTest, WriteStringKeepsAtMostLengthCharacters) {
  struct Case {
    const char* text;
    std::size_t length;
    const char* stored;
  };
  const Case cases[] = {
      {"12345", 2, "12"},
      {"12", 10, "12"},
      {"a\xC3\xA9z", 2, "a"},  // the cut does not split the e-acute
      {"a\xC3\xA9z", 3, "a\xC3\xA9"},
      {"anything", 0, "<default>"},  // empty value reads as missing
  };
  // Every case rewrites the same key, so each read sees only the latest value.
  for (const Case& c : cases) {
    EXPECT_TRUE(config_.WriteString("TEXT_", c.text, c.length));
    EXPECT_EQ(Read("TEXT_"), c.stored) << c.text << " / " << c.length;
  }
  // A null text is stored like an empty one and reads back as missing.
  EXPECT_TRUE(config_.WriteString("TEXT_", nullptr, 5));
  EXPECT_EQ(Read("TEXT_"), "<default>");
}

// Each CR and each LF becomes '?', so the injected text stays inside REDIROVER_'s value and
// DIRECT_MODE_ still reads its default of 0. Key names containing '=', written in brackets, or
// empty are refused.
TEST_F(ConfigFileWriteTest, LineBreaksInAValueCannotAddKeys) {
  const std::string text = "1\r\nDIRECT_MODE_=1";
  EXPECT_TRUE(config_.WriteString(kKeyRedirOver, text.c_str(), text.size()));
  EXPECT_EQ(Read(kKeyRedirOver), "1??DIRECT_MODE_=1");
  EXPECT_EQ(config_.ReadInteger(kKeyDirectMode, 0), 0);
  EXPECT_FALSE(config_.WriteString("BAD=KEY", "1", 1));
  EXPECT_FALSE(config_.WriteString("[SECTION]", "1", 1));
  EXPECT_FALSE(config_.WriteString("", "1", 1));
}

// Cuts apply to writes and deletes only. WriteString and DeleteKey cut the 60-character name to 50
// characters, but WriteInteger cuts it to 49. The two writes therefore land on different keys, and
// the delete removes only the 50-character one.
TEST_F(ConfigFileWriteTest, KeyNamesAreCutForWritesOnly) {
  const std::string name60(60, 'K');
  const std::string name50(50, 'K');
  const std::string name49(49, 'K');
  EXPECT_TRUE(config_.WriteString(name60.c_str(), "text", 4));
  EXPECT_EQ(Read(name50.c_str()), "text");
  EXPECT_EQ(Read(name60.c_str()), "<default>");  // reads use the key as given
  EXPECT_TRUE(config_.WriteInteger(name60.c_str(), 5));
  EXPECT_EQ(config_.ReadInteger(name49.c_str(), 0), 5);
  config_.DeleteKey(name60.c_str());
  EXPECT_EQ(Read(name50.c_str()), "<default>");
  EXPECT_EQ(config_.ReadInteger(name49.c_str(), 0), 5);
}

TEST_F(ConfigFileWriteTest, DeleteKeyRemovesEveryLineOfTheKeyAndCreatesNothing) {
  // Deleting from a file that does not exist leaves it nonexistent.
  config_.DeleteKey(kKeyOvlInstallKey);
  EXPECT_FALSE(std::filesystem::exists(ConfigFile::GetIniPath()));
  // Every line of the key goes, so a duplicate cannot take its place.
  testsupport::WriteFile(ConfigFile::GetIniPath(),
                         "[NETWORKCFG]\nOVLINSTALLKEY_=1234567890\nA_=1\n"
                         "OvlInstallKey_=0987654321\n[OTHER]\nOVLINSTALLKEY_=5\n");
  // The match ignores case and covers both spellings within [NETWORKCFG] only, so the copy in
  // [OTHER] stays.
  config_.DeleteKey("ovlinstallkey_");
  EXPECT_EQ(Content(), "[NETWORKCFG]\nA_=1\n[OTHER]\nOVLINSTALLKEY_=5\n");
}

TEST_F(ConfigFileWriteTest, UnreadableFileIsNeitherReadNorOverwritten) {
  FileModesHold hold;  // also as root
  // Without lowered capabilities, root would bypass the mode and the check below would prove
  // nothing.
  ASSERT_TRUE(hold.Held());
  testsupport::WriteFile(ConfigFile::GetIniPath(), "[NETWORKCFG]\nWEBPORT_=1\n");
  std::filesystem::permissions(ConfigFile::GetIniPath(), std::filesystem::perms::none);
  // With mode none the write fails instead of replacing the file with a new one.
  EXPECT_FALSE(config_.WriteInteger(kKeyWebPort, 2));
  // Owner read is restored only so that Content() can read the file back.
  std::filesystem::permissions(ConfigFile::GetIniPath(), std::filesystem::perms::owner_read);
  EXPECT_EQ(Content(), "[NETWORKCFG]\nWEBPORT_=1\n");
}

}  // namespace
