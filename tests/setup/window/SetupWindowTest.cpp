/*
 * Drives the setup window and its two dialogs under an offscreen Qt application, with fakes in
 * place of the script runner, the DSN store, the login tester and the message boxes. Each test
 * gets a fresh fixture whose temporary home holds the script, program and log paths. Tests then
 * check widget states, the calls the fakes recorded and the exact text of each box shown. One test
 * also saves a screenshot of each window to ZARN_SCREENSHOT_DIR.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

#include "setup/window/ChangeParamsDialog.h"
#include "setup/window/SetupMainWindow.h"
#include "setup/window/SqlLoginDialog.h"
#include "tests/setup/support/SetupFakes.h"
#include "tests/support/TempHome.h"

namespace {

// The one application object of the test process. It is never deleted: a
// QApplication destroyed among the static objects at exit outlives parts of
// Qt it needs.
QApplication& App() {
  static int argc = 1;
  static char name[] = "setup_window_tests";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Made on the first call and kept for the life of the process, so every fixture shares the one
  // instance.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Boxes that record their text and return at once; the password question
// keeps the offered text and adds to it.
struct RecordingMessages : IMessages {
  QStringList texts;
  void Show(QWidget*, const QString& caption, const QString& text) override {
    texts << caption + ": " + text;
  }
  bool AskPassword(QWidget*, QString& password) override {
    // Every password question is answered with this text and accepted; the Go test later reads the
    // same text back from the stored parameters.
    password = QStringLiteral("Entered;1");
    return true;
  }
};

void Screenshot(QWidget& widget, const QString& name) {
  widget.show();
  QApplication::processEvents();
  // The directory is made on demand, and a failed save is reported with its path but does not stop
  // the test.
  QDir().mkpath(ZARN_SCREENSHOT_DIR);
  const QString path = QStringLiteral(ZARN_SCREENSHOT_DIR "/") + name;
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

class SetupWindowTest : public ::testing::Test {
 protected:
  SetupWindowTest() {
    // Widgets cannot be made before the application exists, so this runs first in every fixture.
    App();
    paths_.scriptPath = home_.Home() + "setup.sql";
    paths_.patchProgram = home_.Home() + "Keldrin";
    paths_.scriptLog = home_.Home() + "r.log";
    paths_.packageLog = home_.Home() + "p.log";
    paths_.version = "3.2.6.15";
  }
  template <typename T>
  T* Find(QWidget& parent, const char* name) {
    // Looks the child up by its object name; a missing widget fails the test with that name and
    // returns null.
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  testsupport::TempHome home_;
  setuptest::FakeRunner runner_;
  setuptest::FakeDsnStore dsns_;
  setuptest::FakeLoginTester logins_;
  RecordingMessages messages_;
  SetupPaths paths_;
  // Built from the members above it, so they must stay declared before this one.
  SetupServices services_{runner_, dsns_, logins_, messages_, paths_};
};

TEST_F(SetupWindowTest, ScreenshotsOfTheWindowAndDialogs) {
  // With stored entries, the window is expected to preselect the first server and tick chkDSN.
  dsns_.stored = {"db1:5433", "db2", "PCZarn"};
  SetupMainWindow window(services_, "ZarnPC", "3.2.6.15");
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Zarn-PC Database Setup   3.2.6.15"));
  EXPECT_EQ(Find<QComboBox>(window, "cmbServer")->currentText(), QStringLiteral("db1:5433"));
  EXPECT_TRUE(Find<QCheckBox>(window, "chkDSN")->isChecked());
  Screenshot(window, "tallowin-main.png");

  SqlLoginDialog login(services_, "db1:5433");
  // A login dialog opened for a named server keeps that server fixed.
  EXPECT_FALSE(Find<QComboBox>(login, "cmbServer")->isEnabled());
  Screenshot(login, "tallowin-login.png");

  DBConnectParams record;
  LoadSetupDBParams(dsns_, record);
  ChangeParamsDialog change(services_, record);
  // The change dialog starts with the re-enter password field hidden.
  EXPECT_TRUE(Find<QLineEdit>(change, "txtReEnterPassword")->isHidden());
  Screenshot(change, "tallowin-change-params.png");
}

TEST_F(SetupWindowTest, NoneDisablesTheLoginAndATypedServerEnablesIt) {
  SetupMainWindow window(services_, "ZarnPC", "3.2.6.15");
  auto* server = Find<QComboBox>(window, "cmbServer");
  auto* panel = Find<QWidget>(window, "wPanelLogin");
  auto* create = Find<QCheckBox>(window, "chkCreateDatabase");
  // With nothing stored, the server list starts on "none" and both login panels and the create box
  // are disabled; typing a name enables them, and going back to index 0 disables them again.
  EXPECT_EQ(server->currentText(), QStringLiteral("none"));
  EXPECT_FALSE(panel->isEnabled());
  EXPECT_FALSE(create->isEnabled());
  server->setEditText("typed-host");
  EXPECT_TRUE(panel->isEnabled());
  EXPECT_TRUE(create->isEnabled());
  server->setCurrentIndex(0);
  EXPECT_FALSE(panel->isEnabled());
  EXPECT_FALSE(Find<QWidget>(window, "wPanelMirrorLogin")->isEnabled());
}

TEST_F(SetupWindowTest, EscapeShowsTheStoredServersAgain) {
  // The empty second entry checks that Escape still brings back the first stored server after a
  // name was typed.
  dsns_.stored = {"db1", "", "PCZarn"};
  SetupMainWindow window(services_, "ZarnPC", "3.2.6.15");
  window.show();
  auto* server = Find<QComboBox>(window, "cmbServer");
  server->setEditText("typed");
  QTest::keyClick(server, Qt::Key_Escape);
  EXPECT_EQ(server->currentText(), QStringLiteral("db1"));
}

TEST_F(SetupWindowTest, FourthOkAfterThreeFailuresCancelsWithoutTesting) {
  SqlLoginDialog dialog(services_, "db1");
  Find<QLineEdit>(dialog, "wtxtName")->setText("admin");
  QSignalSpy rejected(&dialog, &QDialog::rejected);
  // No result is set for db1, so each of these three logins fails, is tested and shows the failure
  // box.
  for (int i = 0; i < 3; ++i) dialog.LoginOk();
  EXPECT_EQ(logins_.tested.size(), 3u);
  EXPECT_EQ(rejected.count(), 0);
  // The fourth OK only cancels: the tested count stays at 3 and rejected fires once.
  dialog.LoginOk();
  EXPECT_EQ(logins_.tested.size(), 3u);
  EXPECT_EQ(rejected.count(), 1);
  EXPECT_EQ(messages_.texts.count(QStringLiteral(
                "ZarnPC SQL Database Login: Failed to connect to SQL server - Server Name or "
                "Login/Password are incorrect.")),
            3);
}

TEST_F(SetupWindowTest, EmptyLoginNameIsNotTested) {
  // With a result set for db1, the login succeeds once a name is present.
  logins_.results = {{"db1", 15}};
  SqlLoginDialog dialog(services_, "db1");
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  // An empty name shows the error box and never reaches the login tester.
  dialog.LoginOk();
  EXPECT_TRUE(logins_.tested.empty());
  EXPECT_EQ(messages_.texts,
            QStringList{"ZarnPC SQL Database Login: Error - ReEnter Login and Password."});
  Find<QLineEdit>(dialog, "wtxtName")->setText("admin");
  dialog.LoginOk();
  EXPECT_EQ(accepted.count(), 1);
}

TEST_F(SetupWindowTest, ToolsItemDoesNothingWithoutAStoredServer) {
  SetupMainWindow window(services_, "ZarnPC", "3.2.6.15");
  bool dialogShown = false;
  // Should a dialog open, the timer closes it (its event loop runs the timer).
  QTimer::singleShot(0, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      dialogShown = true;
      modal->close();
    }
  });
  window.ChangeDatabaseConnectParams();
  QApplication::processEvents();
  EXPECT_FALSE(dialogShown);
  EXPECT_TRUE(logins_.tested.empty());
}

TEST_F(SetupWindowTest, GoRunsTheSequenceAndEndsTheWindow) {
  SetupMainWindow window(services_, "ZarnPC", "3.2.6.15");
  window.show();
  Find<QComboBox>(window, "cmbServer")->setEditText("db1");
  QSignalSpy finished(&window, &SetupMainWindow::finished);
  // Go runs the whole sequence before returning: one finished signal, one completion box, two DSN
  // writes (the second naming db1), the entered password stored, and btnGo enabled again.
  window.Go();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(messages_.texts, QStringList{"ZarnPC: SQLSetup Complete."});
  ASSERT_EQ(dsns_.writes.size(), 2u);
  EXPECT_EQ(dsns_.writes[1].info.server, "db1");
  DBConnectParams stored;
  ASSERT_TRUE(LoadDBParams(stored, DBParamsMigration::kReadOnly));
  EXPECT_EQ(std::u16string(stored.password), u"Entered;1");
  EXPECT_TRUE(Find<QPushButton>(window, "btnGo")->isEnabled());
}

TEST_F(SetupWindowTest, SaveCountsARemovedFailoverServer) {
  DBConnectParams record;
  LoadSetupDBParams(dsns_, record);
  const std::u16string failover = u"db2", server = u"db1";
  std::copy(server.begin(), server.end(), record.dataSource);
  std::copy(failover.begin(), failover.end(), record.failoverPartner);
  ChangeParamsDialog dialog(services_, record);
  // Index 0 of the mirror list clears the failover partner; the save must store it empty and pass
  // an empty failover to the first DSN write, which goes to the system store.
  Find<QComboBox>(dialog, "cmbMirrorServer")->setCurrentIndex(0);
  dialog.Save();
  EXPECT_EQ(messages_.texts,
            QStringList{"Database Connect Parameter Change: Parameter Save Successful!"});
  DBConnectParams stored;
  ASSERT_TRUE(LoadDBParams(stored, DBParamsMigration::kReadOnly));
  EXPECT_EQ(std::u16string(stored.failoverPartner), u"");
  ASSERT_EQ(dsns_.writes.size(), 2u);
  EXPECT_TRUE(dsns_.writes[0].system);
  EXPECT_EQ(dsns_.writes[0].info.failover, "");
}

}  // namespace
