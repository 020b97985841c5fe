/*
 * Checks the small console widgets, one test or table per widget: colour conversion, the status
 * button's repaint, wrap and press behaviour, hint sizing, the OK/Cancel layout, the splash line
 * list and close countdown, URL filtering and the data-sources lookup. Widget tests call TestApp()
 * first to have an application object before any widget is built. Table tests loop over a Case
 * array with SCOPED_TRACE, so a failure names the input that caused it.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPushButton>
#include <QTest>

#include "FakeConsole.h"
#include "console/AboutBoxes.h"
#include "console/Colors.h"
#include "console/HelpWindow.h"
#include "console/OKCancelBox.h"
#include "console/Splash.h"
#include "console/StatusButton.h"
#include "console/WebLinks.h"
#include "tests/support/TempHome.h"

namespace {

// The value is read low byte first: red from bits 0-7, green from 8-15 and blue from 16-23, so
// 0x0000FF gives pure red. The top byte is dropped, as 0x02AA5500 gives (0, 85, 170).
TEST(ColorsTest, SystemColourValuesAreBlueGreenRed) {
  struct Case {
    std::uint32_t value;
    int r, g, b;
  };
  const Case cases[] = {{0x8000, 0, 128, 0},         {0xFFFF, 255, 255, 0},    {0x0000FF, 255, 0, 0},
                        {0xF0CAA6, 166, 202, 240},   {0x02AA5500, 0, 85, 170}, {0xA4A0A0, 160, 160, 164}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(toQColor(c.value), QColor(c.r, c.g, c.b));
  }
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  // Returns false so the paint still reaches the widget; the filter only counts.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST(StatusButtonTest, SameStatusTwiceRepaintsOnce) {
  TestApp();
  StatusButton button;
  button.show();
  // Waiting for exposure lets the first paints happen before the counter is installed, so only
  // paints caused by the calls below are counted.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  PaintCounter counter;
  button.installEventFilter(&counter);
  button.SetStatus(2);
  button.SetStatus(2);
  // The count is read without running the event loop, so SetStatus must repaint inside the call,
  // and a repeated equal status must not repaint again.
  EXPECT_EQ(counter.paints, 1);
  button.SetText(QStringLiteral("Database OK"));
  button.SetText(QStringLiteral("Database OK"));
  // The same rule holds for text: the first SetText adds one paint and the equal second one adds
  // none.
  EXPECT_EQ(counter.paints, 2);
}

// Every caption of the status panel breaks at spaces only: each word fits
// the text's width on one line, and the wrapped text fits the button.
TEST(StatusButtonTest, CaptionsWrapAtSpacesAndFitTheButton) {
  TestApp();
  const char* captions[] = {"Database Status", "Database Mirror Error", "Database Witness Error",
                            "Automation OK",   "Auto IP OffLine",       "Private LAN",
                            "Private LAN Offline", "Orvalink Blocked",  "SVC System Trouble",
                            "Service Stopped", "Not Registered",        "12/16/2026 04:17:44"};
  for (const char* caption : captions) {
    SCOPED_TRACE(caption);
    StatusButton button;
    button.SetText(QString::fromLatin1(caption));
    // An 8 point bold copy of the button font measures the caption here.
    QFont font = button.font();
    font.setPointSize(8);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const QRect area = button.TextRect();
    for (const QString& word : button.Text().split(QLatin1Char(' '))) {
      // A word wider than the text area would have to break inside the word, which the flags
      // checked below do not allow.
      EXPECT_LE(metrics.horizontalAdvance(word), area.width()) << qPrintable(word);
    }
    EXPECT_TRUE(area.contains(metrics.boundingRect(area, StatusButton::kTextFlags, button.Text())));
    EXPECT_FALSE(StatusButton::kTextFlags & Qt::TextWrapAnywhere);
    // The height is fixed at 65 whatever the caption, and the width never drops below 65.
    EXPECT_EQ(button.height(), 65);
    EXPECT_GE(button.width(), 65);
  }
}

TEST(StatusButtonTest, PressShrinksTheFontUntilReleaseEvenAcrossAStatusChange) {
  TestApp();
  StatusButton button;
  button.show();
  // Unpressed size is 8 points; a left press drops it to 7.
  EXPECT_EQ(button.FontPointSize(), 8);
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_EQ(button.FontPointSize(), 7);
  button.SetStatus(1);
  // A status change while pressed keeps the pressed size, and the release restores 8 while keeping
  // the new status.
  EXPECT_EQ(button.FontPointSize(), 7);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_EQ(button.FontPointSize(), 8);
  EXPECT_EQ(button.Status(), 1);
}

TEST(HelpWindowTest, ALongHintStaysOnOneLine) {
  TestApp();
  HelpWindow hint;
  const QString text(300, QLatin1Char('x'));
  hint.ShowHint(text, QPoint(10, 10));
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(12);
  const QFontMetrics metrics(font);
  // The width is the text's advance in 12 point Arial plus 20, so 300 characters are not wrapped
  // or clipped to a limit.
  EXPECT_EQ(hint.width(), metrics.horizontalAdvance(text) + 20);
  // Less than two line heights shows the text took one line.
  EXPECT_LT(hint.height(), 2 * metrics.height());
}

TEST(OKCancelBoxTest, OneButtonShowsOnlyOkCentred) {
  TestApp();
  // The third argument 1 asks for one button: Cancel is hidden and OK sits within 2 pixels of the
  // box's horizontal centre.
  OKCancelBox box(QStringLiteral("PCZarn Application Error"), QStringLiteral("Broken"), 1);
  box.show();
  EXPECT_TRUE(box.OkButton()->isVisible());
  EXPECT_FALSE(box.CancelButton()->isVisible());
  const int centre = box.OkButton()->geometry().center().x();
  EXPECT_NEAR(centre, box.width() / 2, 2);
  OKCancelBox two(QStringLiteral("Exit"), QStringLiteral("Exit?"), 2);
  two.show();
  // With 2, Cancel is shown as well.
  EXPECT_TRUE(two.CancelButton()->isVisible());
}

TEST(SplashTest, WelcomeLineThenOneLinePerProgressText) {
  TestApp();
  Splash splash(QStringLiteral("ZarnPC"));
  splash.AddProgress(QStringLiteral("       Initialization"));
  splash.AddProgress(QStringLiteral("       Startup Network"));
  // The first line is the constructor's name plus " Welcome"; progress texts follow verbatim,
  // leading spaces included.
  EXPECT_EQ(splash.Lines(), (QStringList{QStringLiteral("ZarnPC Welcome"), QStringLiteral("       Initialization"),
                                         QStringLiteral("       Startup Network")}));
  int closed = 0;
  QObject::connect(&splash, &Splash::closed, [&closed] { ++closed; });
  splash.RequestClose();
  // After RequestClose, ten ticks do not close the splash; the eleventh emits closed exactly once.
  for (int tick = 1; tick <= 10; ++tick) splash.Tick();
  EXPECT_EQ(closed, 0);
  splash.Tick();
  EXPECT_EQ(closed, 1);
}

TEST(WebLinksTest, OnlyHttpAndHttpsWithAHostAreOpened) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {{"https://portal.example.net/userlogin.aspx", true},
                        {"http://10.1.2.3:8080/userlogin.aspx", true},
                        {"file:///etc/passwd", false},
                        {"/userlogin.aspx", false},
                        {"javascript:alert(1)", false},
                        {"https:///nohost", false},
                        {"smb://server/share", false},
                        {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only http and https URLs with a non-empty host are valid; other schemes, relative paths, an
    // empty host and the empty string give an invalid URL.
    EXPECT_EQ(CheckedWebUrl(QString::fromLatin1(c.text)).isValid(), c.valid);
  }
}

TEST(AboutDataBoxTest, ServerNameComesFromTheDataSourcesEntry) {
  testsupport::TempHome home;
  const std::string ini = home.Home() + "odbc.ini";
  testsupport::WriteFile(ini, "[ZarnDSN]\nDriver=PostgreSQL Unicode\nServername=db.local\nPassword=hidden\n");
  // The prior value is kept so the environment can be restored below; isNull tells "unset" apart
  // from "set to empty".
  const QByteArray before = qgetenv("ODBCINI");
  qputenv("ODBCINI", QByteArray::fromStdString(ini));
  EXPECT_EQ(OdbcIniValue(QStringLiteral("ZarnDSN"), QStringLiteral("Servername")), QStringLiteral("db.local"));
  // A key missing from the section gives a null QString, not an error.
  EXPECT_EQ(OdbcIniValue(QStringLiteral("ZarnDSN"), QStringLiteral("Failover_Partner")), QString());
  if (before.isNull()) {
    qunsetenv("ODBCINI");
  } else {
    qputenv("ODBCINI", before);
  }
}

}  // namespace
