/*
 * Tests the machine-bound protector by sealing plaintexts with a description and extra entropy,
 * then checking blob sizes, fresh output per call, round trips and refusals. Each test first sets
 * up a TempHome, so the key file that MachineProtect(true) creates lives in a throwaway home.
 * Blobs are checked for tampering, truncation and wrong entropy. A blob sealed under one home's
 * key is checked against another home's key. The key file's size and mode are checked, and so is
 * the rule that a short key file is refused rather than rewritten.
 */
#include "platform/MachineProtect.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

namespace {

constexpr char kDescription[] = "This is a description";
// Built with an explicit length so that the trailing zero byte is part of the 17-byte entropy; the
// last case in the refusal test drops just that byte.
const std::string kEntropy("Qm4#tLr9%xWb2$eP\0", 17);

TEST(MachineProtectTest, RoundTripsWithDescriptionAndFreshNonce) {
  testsupport::TempHome home;
  platform::MachineProtect protect(true);
  ASSERT_TRUE(protect.Ready());
  // The inputs are an empty string, eight bytes with embedded zeros, and 1000 bytes, so size and
  // round-trip checks cover zero, binary and longer input.
  for (const std::string& plain : {std::string(), std::string("d\0a\0t\0a\0", 8), std::string(1000, 'x')}) {
    std::string blob, again, opened, description;
    ASSERT_TRUE(protect.Protect(plain, kDescription, kEntropy, blob));
    // The blob is the plaintext plus a fixed overhead plus the description text without its
    // terminator: for the empty input that is kBlobOverhead + 21.
    EXPECT_EQ(blob.size(), plain.size() + platform::MachineProtect::kBlobOverhead + sizeof kDescription - 1);
    ASSERT_TRUE(protect.Protect(plain, kDescription, kEntropy, again));
    EXPECT_NE(blob, again) << "each blob has its own nonce";
    ASSERT_TRUE(protect.Unprotect(blob, kEntropy, opened, &description));
    EXPECT_EQ(opened, plain);
    EXPECT_EQ(description, kDescription);
  }
}

TEST(MachineProtectTest, RefusesChangedBlobsAndOtherEntropy) {
  testsupport::TempHome home;
  platform::MachineProtect protect(true);
  const std::string plain = "data source=db;user id=app";
  std::string blob;
  ASSERT_TRUE(protect.Protect(plain, kDescription, kEntropy, blob));
  // This is the offset just past the description text, which the cases treat as starting at byte
  // 15: 15 + 21 = 36. The offset descEnd + 2 = 38 then lies inside the 26-byte ciphertext.
  const std::size_t descEnd = 15 + sizeof kDescription - 1;

  struct Case {
    const char* what;
    std::size_t flip;  // byte to change, or npos
    std::size_t keep;  // bytes kept, or npos
    std::string entropy;
  };
  const std::size_t npos = std::string::npos;
  const Case cases[] = {
      {"version", 0, npos, kEntropy},
      {"nonce", 5, npos, kEntropy},
      {"description length", 13, npos, kEntropy},
      {"description text", 16, npos, kEntropy},
      {"ciphertext", descEnd + 2, npos, kEntropy},
      {"tag", blob.size() - 1, npos, kEntropy},
      {"truncated tag", npos, blob.size() - 1, kEntropy},
      {"header only", npos, 10, kEntropy},
      {"other entropy", npos, npos, "Qm4#tLr9%xWb2$eQ"},
      {"no entropy", npos, npos, ""},
      {"entropy without its zero", npos, npos, kEntropy.substr(0, 16)},
  };
  for (const Case& c : cases) {
    std::string changed = blob;
    // Flips only the lowest bit, the smallest change that the integrity check must still catch.
    if (c.flip != npos) changed[c.flip] ^= 0x01;
    if (c.keep != npos) changed.resize(c.keep);
    // Starts non-empty so that the check below proves a failed Unprotect clears its output rather
    // than leaving old contents.
    std::string opened = "stale";
    EXPECT_FALSE(protect.Unprotect(changed, c.entropy, opened, nullptr)) << c.what;
    EXPECT_TRUE(opened.empty()) << c.what;
  }
}

TEST(MachineProtectTest, AnotherMachineKeyCannotOpen) {
  std::string blob;
  {
    testsupport::TempHome home;
    platform::MachineProtect protect(true);
    ASSERT_TRUE(protect.Protect("secret", kDescription, kEntropy, blob));
  }
  // A second TempHome has no key file, so MachineProtect(true) makes a new key that the blob was
  // not sealed with.
  testsupport::TempHome other;
  platform::MachineProtect protect(true);
  std::string opened;
  EXPECT_FALSE(protect.Unprotect(blob, kEntropy, opened, nullptr));
}

TEST(MachineProtectTest, KeyFileIsMadeOnceWithItsModeAndNeverReplaced) {
  testsupport::TempHome home;
  // The default constructor does not create a missing key file, so it is not Ready.
  EXPECT_FALSE(platform::MachineProtect().Ready()) << "no key file and not asked to create one";
  std::string blob;
  ASSERT_TRUE(platform::MachineProtect(true).Protect("x", "", kEntropy, blob));
  const auto path = platform::MachineKeyPath();
  EXPECT_EQ(std::filesystem::file_size(path), platform::MachineProtect::kKeySize);
  // The expected mode is 0640: the owner reads and writes, the group reads, others get nothing.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  std::string opened;
  EXPECT_TRUE(platform::MachineProtect(true).Unprotect(blob, kEntropy, opened, nullptr));
  EXPECT_EQ(opened, "x");

  // The existing key file is overwritten with 31 bytes; the test expects this to be refused and
  // left exactly as written.
  testsupport::WriteFile(path, std::string(31, 'k'));
  EXPECT_FALSE(platform::MachineProtect(true).Ready()) << "a short key file is refused, not replaced";
  EXPECT_EQ(std::filesystem::file_size(path), 31u);
}

}  // namespace
