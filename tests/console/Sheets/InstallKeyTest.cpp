#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "console/Sheets/InstallKey.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {

struct FakeKeys final : InstallKeyStore {
  std::string StoredKey() const override { return stored; }
  bool SubscribersExist() const override { return subscribers; }
  bool SetInstallCode(const std::string& key) override {
    set.push_back(key);
    return true;
  }
  std::string stored;
  bool subscribers = false;
  std::vector<std::string> set;
};

TEST(InstallKeyTest, VerifyComparesWithTheStoredKeyAndStoresNothing) {
  struct Case {
    const char *stored, *first, *second;
    InstallKeyOutcome outcome;
  } cases[] = {
      {"0123456789", "0123456789", "0123456789", InstallKeyOutcome::kAccepted},
      {"0123456789", "ABCDEF0123", "ABCDEF0123", InstallKeyOutcome::kWrongKey},
      {"0123456789", "0123456789", "0123456788", InstallKeyOutcome::kMismatch},
      {"0123456789", "012345678", "012345678", InstallKeyOutcome::kMismatch},
      {"0123456789", "012345678G", "012345678G", InstallKeyOutcome::kMismatch},
      {"", "ABCDEF0123", "ABCDEF0123", InstallKeyOutcome::kAccepted},  // none stored
  };
  for (const Case& c : cases) {
    FakeKeys keys;
    keys.stored = c.stored;
    keys.subscribers = true;
    EXPECT_EQ(CheckInstallKey(InstallKeyMode::kVerify, c.first, c.second, keys), c.outcome) << c.first;
    EXPECT_TRUE(keys.set.empty());
  }
}

TEST(InstallKeyTest, SettingIsRefusedOnceSubscribersExist) {
  FakeKeys keys;
  keys.subscribers = true;
  EXPECT_EQ(CheckInstallKey(InstallKeyMode::kSet, "0123456789", "0123456789", keys),
            InstallKeyOutcome::kRefused);
  EXPECT_TRUE(keys.set.empty());
  keys.subscribers = false;
  EXPECT_EQ(CheckInstallKey(InstallKeyMode::kSet, "0123456789", "0123456789", keys),
            InstallKeyOutcome::kAccepted);
  EXPECT_EQ(keys.set, std::vector<std::string>{"0123456789"});
}

TEST(InstallKeyTest, ButtonStaysDisabledOnceAKeyAndSubscribersExist) {
  FakeKeys keys;
  EXPECT_TRUE(InstallKeyButtonEnabled(keys));
  keys.subscribers = true;
  EXPECT_TRUE(InstallKeyButtonEnabled(keys));
  keys.stored = "0123456789";
  EXPECT_FALSE(InstallKeyButtonEnabled(keys));
}

TEST(InstallKeyTest, DialogMasksShowsTheSecondEditAtTenAndClearsItOnAMismatch) {
  FakeSheetHost host;
  FakeKeys keys;
  keys.stored = "0123456789";
  TfrmInstallKey dialog(InstallKeyMode::kVerify, keys, host);
  dialog.show();
  EXPECT_EQ(dialog.txtKey1->echoMode(), QLineEdit::Password);
  QTest::keyClicks(dialog.txtKey1, "012345678");
  EXPECT_TRUE(dialog.txtKey2->isHidden());
  QTest::keyClicks(dialog.txtKey1, "9");
  EXPECT_FALSE(dialog.txtKey2->isHidden());
  QTest::keyClicks(dialog.txtKey2, "0123456780");
  dialog.btnOK->click();
  EXPECT_TRUE(dialog.txtKey2->text().isEmpty());
  EXPECT_TRUE(dialog.isVisible());
  QTest::keyClicks(dialog.txtKey2, "0123456789");
  dialog.btnOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Outcome(), InstallKeyOutcome::kAccepted);
  EXPECT_TRUE(dialog.txtKey1->text().isEmpty());  // cleared on close
  EXPECT_TRUE(keys.set.empty());
}

TEST(InstallKeyTest, MonitorModeSetsTheKeyWith33Bytes) {
  FakeSheetHost host;
  host.monitor = true;
  SiteInstallKeyStore store(host);
  EXPECT_TRUE(store.SetInstallCode("0123456789"));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], std::string("CMD=SETINSTALLCODE(0123456789);\0\0", 33));
}

}  // namespace
