/*
 * Tests the install-key rules and the dialog and store built on them. FakeKeys is the
 * InstallKeyStore behind CheckInstallKey, InstallKeyButtonEnabled and TfrmInstallKey, and it
 * records every key it is asked to set, so each test can check whether anything was written. The
 * dialog tests drive the two line edits with QTest key clicks and read widget state after each
 * step. The last test uses SiteInstallKeyStore over a monitor-mode FakeSheetHost and checks the
 * exact bytes it sends.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "console/Sheets/InstallKey.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {

// Returns a fixed stored key and subscriber flag, and appends each SetInstallCode argument to set;
// that call always reports success.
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

// In verify mode, two matching entries equal to the stored key are accepted and a different stored
// key gives kWrongKey. Differing, nine-character or non-hex entries give kMismatch. With no key
// stored, any matching pair is accepted. set stays empty in every case.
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
    // Subscribers are present, which refuses set mode in the next test, so verification is shown
    // not to depend on them.
    keys.subscribers = true;
    EXPECT_EQ(CheckInstallKey(InstallKeyMode::kVerify, c.first, c.second, keys), c.outcome) << c.first;
    EXPECT_TRUE(keys.set.empty());
  }
}

// Set mode is refused while subscribers exist and writes nothing; once they are gone the same pair
// is accepted and written exactly once.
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

// The button is disabled only when a stored key and subscribers both exist; either one alone
// leaves it enabled.
TEST(InstallKeyTest, ButtonStaysDisabledOnceAKeyAndSubscribersExist) {
  FakeKeys keys;
  EXPECT_TRUE(InstallKeyButtonEnabled(keys));
  keys.subscribers = true;
  EXPECT_TRUE(InstallKeyButtonEnabled(keys));
  keys.stored = "0123456789";
  EXPECT_FALSE(InstallKeyButtonEnabled(keys));
}

// The dialog's own caption and texts; the key shows as '*' and takes hex
// digits only, upper-cased; the second edit and its request show at the
// first edit's tenth character and hide again below it.
TEST(InstallKeyTest, DialogAsksForTheKeyTwiceMaskedAndHexOnly) {
  FakeSheetHost host;
  FakeKeys keys;
  TfrmInstallKey dialog(InstallKeyMode::kSet, keys, host);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Install Key"));
  EXPECT_EQ(dialog.lblInstallationCode->text(), QStringLiteral("10 digit Installation  Key"));
  EXPECT_EQ(dialog.btnInstallCodeCancel->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(dialog.lblInstallCodeSaved->text(), QStringLiteral("Install Key Saved!"));
  EXPECT_TRUE(dialog.findChildren<QPushButton*>().size() == 1) << "Cancel is the only button";
  for (QWidget* hidden : {static_cast<QWidget*>(dialog.txtReEnterInstallCode), static_cast<QWidget*>(dialog.lblReEnterInstallCode),
                          static_cast<QWidget*>(dialog.lblInstallCodeSaved)}) {
    EXPECT_TRUE(hidden->isHidden()) << hidden->metaObject()->className();
  }

  // Ten keystrokes, of which g, '-' and space are dropped and the letters upper-cased, leave the
  // seven characters "01A2B3C".
  QTest::keyClicks(dialog.txtInstallationCode, "0g1-a2b 3c");
  EXPECT_EQ(dialog.txtInstallationCode->text(), QStringLiteral("01A2B3C")) << "hex only, upper-cased";
  EXPECT_EQ(dialog.txtInstallationCode->displayText(), QStringLiteral("*******"));
  // Seven plus two makes nine, one short of showing the second entry.
  QTest::keyClicks(dialog.txtInstallationCode, "de");
  EXPECT_TRUE(dialog.txtReEnterInstallCode->isHidden()) << "nine characters";
  // 'f' is the tenth character; '9' would be the eleventh and is dropped.
  QTest::keyClicks(dialog.txtInstallationCode, "f9");
  EXPECT_EQ(dialog.txtInstallationCode->text(), QStringLiteral("01A2B3CDEF")) << "ten at most";
  EXPECT_FALSE(dialog.txtReEnterInstallCode->isHidden());
  EXPECT_FALSE(dialog.lblReEnterInstallCode->isHidden());
  EXPECT_EQ(dialog.lblReEnterInstallCode->text(), QStringLiteral("Please re-enter to verify!"));
  EXPECT_EQ(dialog.focusWidget(), dialog.txtReEnterInstallCode) << "the focus moves to the second entry";
  EXPECT_EQ(dialog.txtReEnterInstallCode->echoMode(), QLineEdit::Password);

  // Back to nine characters, so the second entry and its label hide again and nothing has been
  // stored.
  QTest::keyClick(dialog.txtInstallationCode, Qt::Key_Backspace);
  EXPECT_TRUE(dialog.txtReEnterInstallCode->isHidden());
  EXPECT_TRUE(dialog.lblReEnterInstallCode->isHidden());
  EXPECT_TRUE(keys.set.empty());
}

// The tenth character of the second entry decides: a mismatch clears it and
// the dialog stays open; a match closes it with OK at once, having stored
// the key (set) or compared it (verify); a refusal closes it with Cancel.
TEST(InstallKeyTest, DialogDecidesAtTheTenthCharacterOfTheSecondEntry) {
  // result is the QDialog code expected on close, and set lists the keys expected to be written.
  struct Case {
    InstallKeyMode mode;
    bool subscribers;
    const char* stored;
    int result;
    InstallKeyOutcome outcome;
    std::vector<std::string> set;
  } cases[] = {
      {InstallKeyMode::kSet, false, "", QDialog::Accepted, InstallKeyOutcome::kAccepted, {"01A2B3CDEF"}},
      {InstallKeyMode::kSet, true, "", QDialog::Rejected, InstallKeyOutcome::kRefused, {}},
      {InstallKeyMode::kVerify, true, "01A2B3CDEF", QDialog::Accepted, InstallKeyOutcome::kAccepted, {}},
      {InstallKeyMode::kVerify, true, "0123456789", QDialog::Rejected, InstallKeyOutcome::kWrongKey, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    FakeSheetHost host;
    FakeKeys keys;
    keys.subscribers = c.subscribers;
    keys.stored = c.stored;
    TfrmInstallKey dialog(c.mode, keys, host);
    dialog.show();
    // The lower-case letters are upper-cased, giving 01A2B3CDEF.
    QTest::keyClicks(dialog.txtInstallationCode, "01a2b3cdef");
    // Differs from the first entry only in the tenth character, so that keystroke is a mismatch
    // that clears the second entry.
    QTest::keyClicks(dialog.txtReEnterInstallCode, "01A2B3CDE0");
    EXPECT_TRUE(dialog.isVisible()) << "a mismatch keeps the dialog open";
    EXPECT_TRUE(dialog.txtReEnterInstallCode->text().isEmpty());
    EXPECT_TRUE(keys.set.empty());
    QTest::keyClicks(dialog.txtReEnterInstallCode, "01A2B3CDE");
    EXPECT_TRUE(dialog.isVisible()) << "nine characters decide nothing";
    // The upper-cased 'f' completes a match, and the dialog closes with the case's result.
    QTest::keyClicks(dialog.txtReEnterInstallCode, "f");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_EQ(dialog.Outcome(), c.outcome);
    EXPECT_EQ(keys.set, c.set);
    EXPECT_TRUE(dialog.txtInstallationCode->text().isEmpty()) << "wiped on close";
    EXPECT_TRUE(dialog.txtReEnterInstallCode->text().isEmpty());
  }
}

// Cancel with a partial second entry rejects, stores nothing and wipes the first entry.
TEST(InstallKeyTest, CancelClosesTheDialogWithoutStoring) {
  FakeSheetHost host;
  FakeKeys keys;
  TfrmInstallKey dialog(InstallKeyMode::kSet, keys, host);
  dialog.show();
  QTest::keyClicks(dialog.txtInstallationCode, "0123456789");
  QTest::keyClicks(dialog.txtReEnterInstallCode, "01234");
  dialog.btnInstallCodeCancel->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(keys.set.empty());
  EXPECT_TRUE(dialog.txtInstallationCode->text().isEmpty());
}

// Saves the dialog with the second entry showing, for review.
TEST(InstallKeyTest, Screenshot) {
  FakeSheetHost host;
  FakeKeys keys;
  TfrmInstallKey dialog(InstallKeyMode::kSet, keys, host);
  dialog.show();
  QTest::keyClicks(dialog.txtInstallationCode, "0123456789");
  QTest::keyClicks(dialog.txtReEnterInstallCode, "0123");
  // CONSOLE_SCREENSHOT_DIR is a macro naming the output folder; mkpath creates it when absent so
  // that save can succeed.
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(dialog.grab().save(folder + QStringLiteral("/install-key.png")));
}

// In monitor mode the store sends the key as a command string to the host rather than writing it
// locally.
TEST(InstallKeyTest, MonitorModeSetsTheKeyWith33Bytes) {
  FakeSheetHost host;
  host.monitor = true;
  SiteInstallKeyStore store(host);
  EXPECT_TRUE(store.SetInstallCode("0123456789"));
  ASSERT_EQ(host.sent.size(), 1u);
  // "CMD=SETINSTALLCODE(0123456789);" is 31 bytes, plus two NULs makes 33; the explicit length
  // keeps the NULs, which the C-string constructor would stop at.
  EXPECT_EQ(host.sent[0], std::string("CMD=SETINSTALLCODE(0123456789);\0\0", 33));
}

}  // namespace
