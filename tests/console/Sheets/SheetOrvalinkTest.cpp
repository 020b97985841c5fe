/*
 * Tests the conversion of the receiver account to and from text, the registration result and PIN
 * helpers, and the SheetOrvalink sheet, which is driven through Qt test input against fakes. Each
 * sheet test builds a FakeSheetHost, a FakeLink for the link settings and a NoRefresh command
 * sink. It then constructs the sheet with a direct flag and an enterprise value, which together
 * choose the account form. The fakes record what the sheet stores, sends and asks, so each test
 * clicks, types or calls Tick and then checks those records. Two tests also save screenshots of
 * the shown sheet under CONSOLE_SCREENSHOT_DIR.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include "console/Sheets/OrvalinkAccount.h"
#include "console/Sheets/OverwriteLineEdit.h"
#include "console/Sheets/SheetOrvalink.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"
#include "tests/console/Sheets/support/FieldChecks.h"

namespace {

// Link settings held in memory. Every setter stores its value, and identityWrites, registrations
// and tests count calls, so a test can see whether a save rewrote the account. RegSite records
// each account it gets and answers regResult, which a test sets to steer the save down its success
// or in-use path.
struct FakeLink final : OrvalinkSettings {
  bool HasLink() const override { return true; }
  OwnAccount Identity() const override { return id; }
  void SetIdentity(const OwnAccount& a) override { id = a; ++identityWrites; }
  LinkTime GetSupvOpen() const override { return supv; }
  void SetSupvOpen(const LinkTime& t) override { supv = t; }
  LinkTime GetOldAlarm() const override { return old; }
  void SetOldAlarm(const LinkTime& t) override { old = t; }
  bool Registered() const override { return registered; }
  bool LinkUp() const override { return true; }
  int GetReceiveMode() const override { return mode; }
  void SetReceiveMode(int m) override { mode = m; }
  int RegSite(const OwnAccount& a) override { regSite.push_back(a); return regResult; }
  void SendRegistration() override { ++registrations; }
  void SendTestAlarm() override { ++tests; }
  void SetPIN(std::uint16_t p) override { pin = p; }
  // With city 0x12, cs 0x34 and account 0x1234, a plain sheet shows 12, 34 and 1234, which the
  // entry and save tests edit from.
  OwnAccount id{0x12, 0x34, 0x1234, 3, 4};
  // The save test expects old to go from {0, 30, 0} to {24, 0, 0} after picking index 8 of
  // cmbOldAlarmTime.
  LinkTime supv{1, 0, 0}, old{0, 30, 0};
  bool registered = false;
  int mode = 1, regResult = 0, registrations = 0, tests = 0, identityWrites = 0;
  std::uint16_t pin = 0;
  std::vector<OwnAccount> regSite;
};

// Engine commands that only count SendConfigRefresh calls; the save test expects exactly one
// refresh per save, whatever the outcome.
struct NoRefresh final : EngineCommands {
  void SendAutoTest() override {}
  void SendConfigRefresh(bool) override { ++refreshes; }
  void ClearAlarmQueue() override {}
  int refreshes = 0;
};

// Each case formats an account and parses the texts back, so the conversion must round-trip in
// every account form. A city of 0xFFFF shows as FF when not direct and as FFF when direct, yet
// both parse back to 0xFFFF. With enterprise 2 the account text becomes the ten digits 1234567890,
// while city and cs stay four hex digits.
TEST(OrvalinkAccountTest, TextsBothWays) {
  struct Case {
    OwnAccount a;
    bool direct;
    int enterprise;
    const char *city, *cs, *account;
  } cases[] = {
      {{0x12, 0x34, 0x1234, 3, 4}, false, 0, "12", "34", "1234"},
      {{0xFFFF, 0xFFFF, 0xFFFF, 0, 0}, false, 0, "FF", "FF", "FFFF"},
      {{0xFFFF, 0xFFFF, 0xFFFF, 0, 0}, true, 0, "FFF", "FFF", "FFFF"},
      {{0x8012, 0x3456, 0x7890, 0, 0}, false, 2, "8012", "3456", "1234567890"},
  };
  for (const Case& c : cases) {
    const OwnAccountTexts t = FormatOwnAccount(c.a, c.direct, c.enterprise);
    EXPECT_EQ(t.city, c.city);
    EXPECT_EQ(t.cs, c.cs);
    EXPECT_EQ(t.account, c.account);
    // Saving what was shown stores what was there.
    const OwnAccount back = ParseOwnAccount(t, c.direct, c.enterprise);
    EXPECT_EQ(back.city, c.a.city) << c.city;
    EXPECT_EQ(back.cs, c.a.cs) << c.cs;
    EXPECT_EQ(back.account, c.a.account) << c.account;
  }
  // A one-character city parses to 0. The ten-digit text 0000001234 parses to city 0 and cs 0,
  // with its trailing 1234 becoming account 0x1234.
  OwnAccountTexts t{"1", "34", "1234", "03", "004"};
  EXPECT_EQ(ParseOwnAccount(t, false, 0).city, 0);  // one character saves 0
  t.account = "0000001234";
  const OwnAccount plain = ParseOwnAccount(t, false, 2);
  EXPECT_EQ(plain.city, 0);
  EXPECT_EQ(plain.cs, 0);
  EXPECT_EQ(plain.account, 0x1234);
}

// ActionForResult maps a result code to a message or a PIN prompt: 0 gives message 725, 32 and 72
// ask for a PIN, 32 with prompt 727 and 64 with 728, and 99 gives neither. ParsePin takes four hex
// digits, so 00FF stores 255 and returns 0. A non-hex digit returns 729, three characters return
// 730, and one or no characters return -1.
TEST(OrvalinkAccountTest, ResultsAndPins) {
  EXPECT_EQ(ActionForResult(0).messageId, 725);
  EXPECT_TRUE(ActionForResult(32).pinEntry);
  EXPECT_EQ(ActionForResult(32).promptId, 727);
  EXPECT_EQ(ActionForResult(64).promptId, 728);
  EXPECT_TRUE(ActionForResult(72).pinEntry);
  EXPECT_FALSE(ActionForResult(99).pinEntry);
  EXPECT_EQ(ActionForResult(99).messageId, 0);
  std::uint16_t pin = 0;
  EXPECT_EQ(ParsePin("00FF", pin), 0);
  EXPECT_EQ(pin, 255);
  EXPECT_EQ(ParsePin("12G4", pin), 729);
  EXPECT_EQ(ParsePin("123", pin), 730);
  EXPECT_EQ(ParsePin("0", pin), -1);
  EXPECT_EQ(ParsePin("", pin), -1);
}

// The account field overwrites instead of inserting. With the cursor at 1 in 1234, typing ab
// replaces 2 and 3 with upper-case AB, giving 1AB4. Backspace then moves the cursor back from 3 to
// 2 without removing anything. After the edit the save button is enabled.
TEST(SheetOrvalinkTest, OverwriteEntry) {
  FakeSheetHost host;
  FakeLink link;
  NoRefresh refresh;
  SheetOrvalink sheet(host, link, refresh, false, 0);
  sheet.txtPSubID->setCursorPosition(1);
  QTest::keyClicks(sheet.txtPSubID, "ab");
  EXPECT_EQ(sheet.txtPSubID->text(), "1AB4");
  QTest::keyClick(sheet.txtPSubID, Qt::Key_Backspace);
  EXPECT_EQ(sheet.txtPSubID->text(), "1AB4");
  EXPECT_EQ(sheet.txtPSubID->cursorPosition(), 2);
  EXPECT_TRUE(sheet.btnSaveReceiver->isEnabled());
}

// In monitor mode, a changed account first sends OVLUNREGISTER and then registers the site.
// Changing only the old-alarm time sends nothing and leaves the identity unwritten. A regResult of
// 4 shows the in-use message and reloads 1234 without writing the identity. In every case the
// old-alarm time is stored and one refresh follows.
TEST(SheetOrvalinkTest, SaveRegistersTheSiteThenStores) {
  struct Case {
    bool monitor;
    bool editAccount;
    int regResult;
    std::size_t sent;  // OVLUNREGISTER sent
    int identityWrites;
  } cases[] = {
      {false, true, 0, 0, 1},
      {true, true, 0, 1, 1},
      {true, false, 0, 0, 0},  // only the old-alarm time: no unregister
      {false, true, 4, 0, 0},  // account in use: message, reload
  };
  for (const Case& c : cases) {
    FakeSheetHost host;
    host.monitor = c.monitor;
    host.status.CSRECEIVER = 1;
    FakeLink link;
    link.regResult = c.regResult;
    NoRefresh refresh;
    SheetOrvalink sheet(host, link, refresh, false, 0);
    if (c.editAccount) {
      // Typing 9 at position 0 overwrites the first digit, so a successful save stores account
      // 0x9234.
      sheet.txtPSubID->setCursorPosition(0);
      QTest::keyClicks(sheet.txtPSubID, "9");
    }
    sheet.cmbOldAlarmTime->setCurrentIndex(8);
    sheet.btnSaveReceiver->click();
    EXPECT_EQ(host.sent.size(), c.sent) << c.monitor << c.editAccount;
    if (c.sent) {
      // The expected text includes its terminating NUL, 18 characters plus one, 19 bytes in all.
      EXPECT_EQ(host.sent[0], std::string("CMD=OVLUNREGISTER;\0", 19));
    }
    EXPECT_EQ(link.identityWrites, c.identityWrites);
    EXPECT_EQ(link.old, (LinkTime{24, 0, 0}));  // stored in every case
    EXPECT_EQ(refresh.refreshes, 1);
    if (c.regResult == 4) {
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_EQ(host.messages[0], "Account Change|Account Number Already in Use.");
      EXPECT_EQ(sheet.txtPSubID->text(), "1234");
    } else if (c.editAccount) {
      EXPECT_EQ(link.id.account, 0x9234);
    }
  }
}

// Register sends OVLREGISTER, and each Tick then reads OVLKREGRESULT. A leftover 0 is ignored
// until 255 has been seen, so four ticks raise no message. After 255, the ticks that see 32 ask
// the bad-PIN question. The host's answer 00FF is then sent as OVLSETPIN(255), followed by a fresh
// OVLREGISTER.
TEST(SheetOrvalinkTest, MonitorRegistrationIgnoresAStaleResultAndSendsThePin) {
  FakeSheetHost host;
  host.monitor = true;
  host.status.CSRECEIVER = 1;
  host.status.OVLKREGRESULT = 0;  // an old success
  FakeLink link;
  NoRefresh refresh;
  SheetOrvalink sheet(host, link, refresh, false, 0);
  sheet.btnRegister->click();
  EXPECT_EQ(host.sent.back(), "CMD=OVLREGISTER;");
  for (int i = 0; i < 4; ++i) sheet.Tick();
  EXPECT_TRUE(host.messages.empty());  // 255 not seen yet: the 0 is stale
  host.status.OVLKREGRESULT = 255;
  sheet.Tick();
  host.status.OVLKREGRESULT = 32;
  host.secret = "00FF";
  sheet.Tick();
  sheet.Tick();
  ASSERT_FALSE(host.questions.empty());
  EXPECT_EQ(host.questions[0], "Registration|Bad PIN#, Re-enter 4 digit PIN#");
  ASSERT_GE(host.sent.size(), 3u);
  EXPECT_EQ(host.sent[1], "CMD=OVLSETPIN(255);");
  EXPECT_EQ(host.sent[2], "CMD=OVLREGISTER;");
}

// whileAsking re-enters ShowRegistrationResult with 4 while the PIN question is open. Only one
// question is recorded, so a prompt already on screen blocks a second one.
TEST(SheetOrvalinkTest, NoSecondPinPromptWhileOneIsOpen) {
  FakeSheetHost host;
  FakeLink link;
  NoRefresh refresh;
  SheetOrvalink sheet(host, link, refresh, false, 0);
  host.secret = "";
  host.whileAsking = [&] { sheet.ShowRegistrationResult(4); };
  sheet.ShowRegistrationResult(32);
  EXPECT_EQ(host.questions.size(), 1u);
}

// The network-service sheet with this receiver's account, registered,
// saved for review.
TEST(SheetOrvalinkTest, ScreenshotWithTheAccount) {
  // The sheet is sized, shown and filled by ShowSheet before grab. mkpath creates the folder if it
  // is missing, so that save can succeed.
  FakeSheetHost host;
  FakeLink link;
  link.registered = true;
  NoRefresh commands;
  SheetOrvalink sheet(host, link, commands, false, 1);
  sheet.resize(1000, 660);
  sheet.show();
  sheet.ShowSheet();
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("/sheet-orvalink.png")));
}

// Each account field is as wide as what it holds, in every account form,
// and the ten-digit account 130 pixels; the sheet's buttons keep their own
// size.
TEST(SheetOrvalinkTest, FieldsAreSizedToWhatTheyHold) {
  // For each hex or decimal field, LongestText builds the widest text from its allowed letters up
  // to maxLength, and ExpectSizedToItsText checks the field's size against it. Each case runs in a
  // fresh sheet so the account forms cannot affect each other.
  struct Case {
    const char* name;
    bool direct;
    int enterprise;
  } cases[] = {{"plain", false, 0}, {"direct", true, 0}, {"ten-digit", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSheetHost host;
    FakeLink link;
    NoRefresh commands;
    SheetOrvalink sheet(host, link, commands, c.direct, c.enterprise);
    sheet.resize(1000, 660);
    sheet.show();
    sheet.ShowSheet();
    const QString hex = QStringLiteral("0123456789ABCDEF");
    const QString digits = QStringLiteral("0123456789");
    struct Field {
      QLineEdit* edit;
      // A reference to the hex or digits strings above, which outlive the loop over fields.
      const QString& letters;
    };
    for (const Field& f : {Field{sheet.txtPCity, hex}, Field{sheet.txtPCSID, hex}, Field{sheet.txtPSubID, hex},
                           Field{sheet.txtReceiverNumber, digits}, Field{sheet.txtGroupNumber, digits}}) {
      if (c.enterprise == 2 && f.edit != sheet.txtPSubID) continue;  // hidden
      ExpectSizedToItsText(sheet, *f.edit, LongestText(*f.edit, f.letters, f.edit->maxLength()));
    }
    // Only the ten-digit form, enterprise 2, raises the account field's limit from 4 to 10
    // characters.
    EXPECT_EQ(sheet.txtPSubID->maxLength(), c.enterprise == 2 ? 10 : 4);
    if (c.enterprise == 2) {
      EXPECT_EQ(sheet.txtPSubID->width(), 130);
    }
    for (QPushButton* b : {sheet.btnRegister, sheet.btnSendTest, sheet.btnSaveReceiver, sheet.btnCancelOrvalinkChanges}) {
      ExpectSizedToItsText(sheet, *b, b->text());
    }
    const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("/sheet-orvalink-%1.png").arg(QLatin1String(c.name))));
  }
}

}  // namespace
