/*
 * Exercises reading, writing and checking the installation settings file inside a temporary home
 * folder. A file written with random keys must come out with mode 0640, keep the fixed default
 * passwords, refuse to replace an existing file and differ from another random file. The reader
 * must give back the same settings however the file is laid out, taking only the settings section
 * and ignoring other sections. Each failure must come back as a status code plus the name of the
 * offending setting, and its error text must never include the value.
 */
#include "foundation/InstallSettings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"

namespace {

// The pattern file with the line of `name` replaced by `line` (removed when
// `line` is empty).
std::string WithLine(const std::string& name, const std::string& line) {
  // `start` is the offset of `name=` and `end` is one past that line's newline, so the whole line,
  // line end included, is cut out. For example, text "A=1\nB=2\n" with name "B" gives start 4 and
  // end 8, and the result is "A=1\n" followed by the new line and its own "\n".
  const std::string text = FormatInstallSettings(testsupport::PatternInstallSettings());
  const auto start = text.find(name + "=");
  const auto end = text.find('\n', start) + 1;
  // A replacement that holds its own "\n", like the repeated XOR_KEY case, adds two lines where
  // one was.
  return text.substr(0, start) + (line.empty() ? "" : line + "\n") + text.substr(end);
}

// Compares all eight settings one by one, so a value read back can be checked against the pattern
// it was formatted from.
bool Equal(const InstallSettings& a, const InstallSettings& b) {
  return a.cipherKeyTable == b.cipherKeyTable && a.keyFragment == b.keyFragment &&
         a.xorKey == b.xorKey && a.deriveMask == b.deriveMask &&
         a.proxyKey == b.proxyKey &&
         a.statusLinkEntropy == b.statusLinkEntropy && a.defaultDbPassword == b.defaultDbPassword &&
         a.defaultOperatorPassword == b.defaultOperatorPassword;
}

TEST(InstallSettingsTest, RandomFileIsValidPrivateAndNeverOverwritten) {
  testsupport::TempHome home;
  const std::string path = InstallSettingsPath();
  // The settings path follows the temporary home's Etc folder, so tests never touch a real
  // installation.
  EXPECT_EQ(path, home.Etc() + "install.conf");
  ASSERT_TRUE(WriteInstallSettingsWithRandomKeys(path).ok());
  // Owner read/write plus group read, that is mode 0640; nothing is open to others.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  InstallSettings first;
  ASSERT_TRUE(ReadInstallSettings(first).ok());
  // The random writer fills in only the keys; both default passwords are still the fixed values.
  EXPECT_EQ(first.defaultDbPassword, "QuillorBest");
  EXPECT_EQ(first.defaultOperatorPassword, "Drovesta");

  const std::string before = testsupport::ReadFile(path);
  // The newer writer no longer emits the old OPERATOR_CODE_KEY line.
  EXPECT_EQ(before.find("OPERATOR_CODE_KEY"), std::string::npos);
  // A second write to a path that exists fails with kInstallFileExists and leaves the file byte
  // for byte as it was.
  EXPECT_EQ(WriteInstallSettingsWithRandomKeys(path).code, kInstallFileExists);
  EXPECT_EQ(testsupport::ReadFile(path), before);

  const std::string otherPath = home.Etc() + "other.conf";
  ASSERT_TRUE(WriteInstallSettingsWithRandomKeys(otherPath).ok());
  InstallSettings second;
  ASSERT_TRUE(ReadInstallSettings(otherPath, second).ok());
  // Two files written one after the other must not share their random fields.
  EXPECT_NE(first.cipherKeyTable, second.cipherKeyTable);
  EXPECT_NE(first.keyFragment, second.keyFragment);
  EXPECT_NE(first.proxyKey, second.proxyKey);
}

TEST(InstallSettingsTest, ReadsWhatIsWrittenInAnyLayoutOfTheFile) {
  testsupport::TempHome home;
  const InstallSettings pattern = testsupport::PatternInstallSettings();
  std::string text = FormatInstallSettings(pattern);
  // Comments, blank lines, CRLF, spaces, lower-case hex, and other sections
  // holding the same names, which must not count.
  std::string varied = "; installation file\n[OTHER]\nXOR_KEY=00\n\n";
  // Splits the formatted text on '\n'. Each line is re-emitted with CRLF and followed by a "#
  // note" comment line. The CIPHER_KEY_TABLE line is fully lower-cased, and then its name is put
  // back upper-case with blanks around '='; 17 is the length of "CIPHER_KEY_TABLE=".
  for (std::size_t pos = 0; pos < text.size();) {
    const auto end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    if (line.rfind("CIPHER_KEY_TABLE=", 0) == 0) {
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      line = "  CIPHER_KEY_TABLE = " + line.substr(17);
    }
    varied += line + "\r\n# note\n";
    pos = end + 1;
  }
  // A line of an older installation file that nothing reads any more.
  varied = "[INSTALL]\nOPERATOR_CODE_KEY=" + std::string(256, 'A') + "\n" + varied;
  // A trailing section holding a PROXY_KEY that is not valid; it must be ignored rather than
  // rejected or repeated.
  varied += "[LATER]\nPROXY_KEY=zz\n";
  testsupport::WriteFile(InstallSettingsPath(), varied);
  InstallSettings read;
  ASSERT_TRUE(ReadInstallSettings(read).ok());
  EXPECT_TRUE(Equal(read, pattern));
}

TEST(InstallSettingsTest, MissingOrUnreadableFileIsAFailureNamingThePath) {
  testsupport::TempHome home;
  InstallSettings s;
  // With no file there, the result is kInstallFileMissing, and the error text built for it must
  // contain the path.
  const InstallSettingsStatus missing = ReadInstallSettings(s);
  EXPECT_EQ(missing.code, kInstallFileMissing);
  EXPECT_NE(InstallSettingsErrorText(missing, InstallSettingsPath()).find(InstallSettingsPath()),
            std::string::npos);
  // A directory in place of the file makes it exist but not open as a file, which gives
  // kInstallFileUnreadable.
  std::filesystem::create_directory(InstallSettingsPath());
  EXPECT_EQ(ReadInstallSettings(s).code, kInstallFileUnreadable);
}

// A file that others (neither its owner nor its group) may open still reads,
// but draws a warning naming it and its mode; one closed to others, or no
// file at all, draws none.
TEST(InstallSettingsTest, FileOpenToOthersIsNamedInAWarning) {
  testsupport::TempHome home;
  const std::string path = InstallSettingsPath();
  // With no file present, the warning is the empty string.
  EXPECT_EQ(InstallSettingsAccessWarning(path), "");
  testsupport::WriteTestInstallConf(home.Etc());
  const struct {
    unsigned mode;
    std::string warning;
  } cases[] = {
      {0640, ""},
      {0600, ""},
      {0644, "Installation file " + path + " is open to others (mode 0644)"},
      {0642, "Installation file " + path + " is open to others (mode 0642)"},
      {0601, "Installation file " + path + " is open to others (mode 0601)"},
  };
  for (const auto& c : cases) {
    // Sets the exact mode for each case. Only bits for others (0004, 0002, 0001) produce a
    // warning; group read does not. Reading succeeds in every case, so the warning never blocks
    // the load.
    std::filesystem::permissions(path, std::filesystem::perms(c.mode));
    EXPECT_EQ(InstallSettingsAccessWarning(path), c.warning) << std::oct << c.mode;
    InstallSettings s;
    EXPECT_TRUE(ReadInstallSettings(s).ok()) << std::oct << c.mode;
  }
}

TEST(InstallSettingsTest, EveryMalformedValueIsNamed) {
  struct Case {
    std::string name, line;
    int code;
  };
  // Removing a line gives kInstallValueMissing, a wrong length or character gives
  // kInstallValueBad, and a second copy gives kInstallValueRepeated. For the database password, an
  // empty value and 64 characters are rejected; 63 characters is accepted below.
  const Case cases[] = {
      {"CIPHER_KEY_TABLE", "CIPHER_KEY_TABLE=" + std::string(510, '0'), kInstallValueBad},
      {"CIPHER_KEY_TABLE", "CIPHER_KEY_TABLE=" + std::string(511, '0') + "G", kInstallValueBad},
      {"CIPHER_KEY_TABLE", "", kInstallValueMissing},
      {"KEY_FRAGMENT", "KEY_FRAGMENT=only15character", kInstallValueBad},
      {"KEY_FRAGMENT", "KEY_FRAGMENT=sixteen\tcharacter", kInstallValueBad},
      {"KEY_FRAGMENT", "", kInstallValueMissing},
      {"XOR_KEY", "XOR_KEY=5A5A", kInstallValueBad},
      {"XOR_KEY", "XOR_KEY=", kInstallValueBad},
      {"DERIVE_MASK", "DERIVE_MASK=112244", kInstallValueBad},
      {"PROXY_KEY", "PROXY_KEY=" + std::string(258, 'F'), kInstallValueBad},
      {"STATUS_LINK_ENTROPY", "STATUS_LINK_ENTROPY=" + std::string(286, '1') + "00", kInstallValueBad},
      {"DEFAULT_DB_PASSWORD", "DEFAULT_DB_PASSWORD=", kInstallValueBad},
      {"DEFAULT_DB_PASSWORD", "DEFAULT_DB_PASSWORD=" + std::string(64, 'p'), kInstallValueBad},
      {"DEFAULT_OPERATOR_PASSWORD", "DEFAULT_OPERATOR_PASSWORD=" + std::string(25, 'p'), kInstallValueBad},
      {"DEFAULT_OPERATOR_PASSWORD", "", kInstallValueMissing},
      {"XOR_KEY", "XOR_KEY=5A\nXOR_KEY=5A", kInstallValueRepeated},
  };
  testsupport::TempHome home;
  for (const Case& c : cases) {
    testsupport::WriteFile(InstallSettingsPath(), WithLine(c.name, c.line));
    InstallSettings s;
    const InstallSettingsStatus status = ReadInstallSettings(s);
    EXPECT_EQ(status.code, c.code) << c.line;
    // The status names the setting that failed, not merely the kind of failure.
    EXPECT_EQ(status.name, c.name) << c.line;
    const std::string text = InstallSettingsErrorText(status, InstallSettingsPath());
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
    // No '=' in the message means neither a "NAME=value" fragment nor the value itself is echoed.
    EXPECT_EQ(text.find('='), std::string::npos) << "no value in the text: " << text;
  }
  // The longest values allowed are taken.
  testsupport::WriteFile(InstallSettingsPath(),
                         WithLine("DEFAULT_DB_PASSWORD", "DEFAULT_DB_PASSWORD=" + std::string(63, 'p')));
  InstallSettings s;
  // A 63-character database password is the longest one the reader accepts.
  EXPECT_TRUE(ReadInstallSettings(s).ok());
}

}  // namespace
