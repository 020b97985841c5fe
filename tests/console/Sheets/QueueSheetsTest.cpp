/*
 * Tests the text helpers that format session requests and QOS reports, then SheetCommandQueue and
 * SheetQOS over FakeQueues. FakeQueues is a QueueData that serves in-memory lists, records
 * deletions and remembers the last QOS search arguments. The command-queue tests refresh through
 * Tick and answer delete confirmations through FakeSheetHost's answer flag.
 * QAbstractItemModelTester checks the model's consistency while rows change.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <cstdio>
#include <cstring>

#include <QDir>

#include "console/Sheets/QueueFormat.h"
#include "console/Sheets/SheetCommandQueue.h"
#include "console/Sheets/SheetQOS.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"
#include "tests/console/Sheets/support/GridChecks.h"

namespace {

// The id also becomes the last MAC byte, and value goes into data[0]. A text, if given, is copied
// from data[0] without its terminating NUL, overwriting value.
SessionRequestRec Request(double id, int type, std::uint8_t value, const char* text = nullptr) {
  SessionRequestRec r;
  r.requestId = DbId(id);
  r.type = static_cast<std::int16_t>(type);
  r.mac[5] = static_cast<std::uint8_t>(id);
  r.data[0] = value;
  if (text) std::memcpy(r.data, text, std::strlen(text));
  return r;
}

QOSSummaryRec Qos(std::uint32_t type, std::uint32_t radio = 0) {
  QOSSummaryRec r;
  r.messageType = type;
  r.radioTechnology = radio;
  r.lineVoltage = 567;
  r.batteryVoltage = 50;
  return r;
}

// Each request type has its own name. Type 3 shows 3 as both services enabled and 0 as both
// disabled, type 5 shows the stored text, and an unlisted type 9 gives "Unknown Command" with
// empty data.
TEST(QueueFormatTest, RequestTexts) {
  struct Case {
    SessionRequestRec rec;
    const char *action, *data;
  } cases[] = {
      {Request(1, 1, 1), "Account Status Change", "1"},
      {Request(1, 3, 3), "FTP/Telnet", "Telnet Enabled, FTP Enabled"},
      {Request(1, 3, 0), "FTP/Telnet", "Telnet Disabled, FTP Disabled"},
      {Request(1, 4, 2), "Test Alarm", "2"},
      {Request(1, 5, 0, "https://a.example/c"), "Update Code", "https://a.example/c"},
      {Request(1, 9, 7), "Unknown Command", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestActionText(c.rec.type), c.action);
    EXPECT_EQ(RequestDataText(c.rec), c.data) << c.action;
  }
  // A text that fills all 84 bytes is read no further.
  SessionRequestRec full = Request(1, 6, 0);
  std::memset(full.data, 'a', sizeof full.data);
  EXPECT_EQ(RequestDataText(full), std::string(84, 'a'));
  // Expiry reads N/A when unset, and also when flagged as set but the year is still 0.
  SessionRequestRec noExpiry = Request(1, 1, 0);
  EXPECT_EQ(RequestExpiryText(noExpiry), u"N/A");
  noExpiry.expirySet = 1;  // set, but year 0
  EXPECT_EQ(RequestExpiryText(noExpiry), u"N/A");
}

TEST(QueueFormatTest, QosTexts) {
  // Voltages are thousandths: 567 gives "00.567" and 123456 gives "123.456", but 0 gives "0.000".
  // Levels are negated, so 85 gives "-85", while 0 stays "0".
  EXPECT_EQ(FormatVoltage(0), "0.000");
  EXPECT_EQ(FormatVoltage(567), "00.567");
  EXPECT_EQ(FormatVoltage(50), "00.050");
  EXPECT_EQ(FormatVoltage(123456), "123.456");
  EXPECT_EQ(FormatLevel(0), "0");
  EXPECT_EQ(FormatLevel(85), "-85");
  // Which fields show depends on the message type. Type 2 shows both voltages, 8 neither, and 18
  // only the battery. Types 20 and 21 take their label from radioTechnology, and only 21 with
  // radio 4 shows bars.
  struct Case {
    QOSSummaryRec rec;
    const char *line, *battery, *bars, *type;
  } cases[] = {
      {Qos(2), "00.567", "00.050", "N/A", "2G"},
      {Qos(8), "N/A", "N/A", "N/A", "4G"},
      {Qos(18), "N/A", "00.050", "N/A", "CDMA"},
      {Qos(20, 1), "N/A", "N/A", "N/A", "3G"},
      {Qos(20, 2), "N/A", "N/A", "N/A", "N/A"},
      {Qos(21, 4), "N/A", "N/A", "0", "LTE"},
      {Qos(7), "00.567", "00.050", "N/A", "N/A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineVoltageText(c.rec), c.line) << c.rec.messageType;
    EXPECT_EQ(BatteryVoltageText(c.rec), c.battery) << c.rec.messageType;
    EXPECT_EQ(FiveBarText(c.rec), c.bars) << c.rec.messageType;
    EXPECT_EQ(MessageTypeText(c.rec), c.type) << c.rec.messageType;
  }
  // An all-ones battery voltage is read as unset and shows N/A.
  QOSSummaryRec unset = Qos(18);
  unset.batteryVoltage = 0xFFFFFFFFu;
  EXPECT_EQ(BatteryVoltageText(unset), "N/A");
  // -85 is green, 0 and -110 are red, and -102 and -10 give an invalid colour, meaning no
  // background.
  EXPECT_EQ(SignalColour(-85), QColor(0, 128, 0));
  EXPECT_EQ(SignalColour(0), QColor(255, 0, 0));
  EXPECT_EQ(SignalColour(-110), QColor(255, 0, 0));
  EXPECT_FALSE(SignalColour(-102).isValid());
  EXPECT_FALSE(SignalColour(-10).isValid());
}

// Loading fails while fail is set. Deleting records the id and removes every matching entry. The
// QOS search stores null arguments as empty strings and returns qos.
struct FakeQueues final : QueueData {
  bool LoadSessionRequests(std::vector<SessionRequestRec>& out) override {
    if (fail) return false;
    out = list;
    return true;
  }
  bool DeleteSessionRequest(DbId id) override {
    deleted.push_back(id);
    std::erase_if(list, [id](const SessionRequestRec& r) { return r.requestId == id; });
    return true;
  }
  bool GetQOSSummary(const char* mac, std::uint16_t city, std::uint16_t cs, const char* account,
                     std::vector<QOSSummaryRec>& out) override {
    lastMac = mac ? mac : "";
    lastCity = city;
    lastCs = cs;
    lastAccount = account ? account : "";
    out = qos;
    return true;
  }
  std::vector<SessionRequestRec> list;
  std::vector<QOSSummaryRec> qos;
  std::vector<DbId> deleted;
  bool fail = false;
  std::string lastMac, lastAccount;
  std::uint16_t lastCity = 0, lastCs = 0;
};

// Delete must act on the selected request's id, not on its row number, even after rows shift.
TEST(SheetCommandQueueTest, DeleteFollowsTheRequestNotTheRow) {
  FakeSheetHost host;
  FakeQueues data;
  data.list = {Request(10, 1, 1), Request(11, 4, 0), Request(12, 5, 0, "https://a.example/c")};
  SheetCommandQueue sheet(host, data);
  QAbstractItemModelTester tester(sheet.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  sheet.Tick();
  ASSERT_EQ(sheet.Model()->rowCount(), 3);
  // Request 10 has id and last MAC byte both 10, and its first column shows the twelve hex digits
  // 00000000000a.
  EXPECT_EQ(sheet.Model()->data(sheet.Model()->index(0, 0), Qt::DisplayRole).toString(), "00000000000a");
  EXPECT_EQ(sheet.TopCmdQueueGrid->rowHeight(2), 30);
  sheet.TopCmdQueueGrid->selectRow(1);  // request 11
  // The first request is collected before the next tick: request 11 moves up.
  data.list.erase(data.list.begin());
  // Request 11 is now row 0; the delete below still removes request 11, so the selection followed
  // the request.
  sheet.Tick();
  // The host declines the confirmation, so the first click deletes nothing.
  host.answer = false;
  sheet.btnDeleteCmd->click();
  EXPECT_TRUE(data.deleted.empty());  // not confirmed
  host.answer = true;
  sheet.btnDeleteCmd->click();
  EXPECT_EQ(data.deleted, std::vector<DbId>{DbId(11)});
  // A delete clears the selection, so the next click finds nothing to delete.
  EXPECT_TRUE(sheet.TopCmdQueueGrid->selectionModel()->selectedRows().isEmpty());
  // Nothing selected: nothing deleted.
  sheet.btnDeleteCmd->click();
  EXPECT_EQ(data.deleted.size(), 1u);
}

// An operator's DeleteSelected does nothing; once the queue is empty after a Tick, the delete
// button is disabled.
TEST(SheetCommandQueueTest, DeleteNeedsAnAdministratorAndAnEmptyQueueDisablesIt) {
  FakeSheetHost host;
  FakeQueues data;
  data.list = {Request(10, 1, 1)};
  SheetCommandQueue sheet(host, data);
  sheet.Tick();
  sheet.TopCmdQueueGrid->selectRow(0);
  host.administrator = false;
  sheet.DeleteSelected();
  EXPECT_TRUE(data.deleted.empty());
  sheet.Tick();  // no refresh for an operator
  host.administrator = true;
  data.list.clear();
  sheet.Tick();
  EXPECT_EQ(sheet.Model()->rowCount(), 0);
  EXPECT_FALSE(sheet.btnDeleteCmd->isEnabled());
}

// A failed load is reported through databaseNotConnected, here once for one Tick.
TEST(SheetCommandQueueTest, UnreadableDatabaseIsReported) {
  FakeSheetHost host;
  FakeQueues data;
  data.fail = true;
  SheetCommandQueue sheet(host, data);
  int reports = 0;
  QObject::connect(&sheet, &SheetCommandQueue::databaseNotConnected, [&] { ++reports; });
  sheet.Tick();
  EXPECT_EQ(reports, 1);
}

// A MAC search passes the MAC upper-cased and an empty account even though one is typed, and 120
// reports are cut to 100 rows. The colours of columns 4 to 6 match SignalColour of -85, 0 and
// -102.
TEST(SheetQOSTest, SearchByMacIgnoresTheAccountAndColoursSignals) {
  FakeQueues data;
  QOSSummaryRec r = Qos(2);
  std::strcpy(r.macText, "02A4E7000001");
  r.receiverLevel = 85;
  r.minSignal = 0;
  r.maxSignal = 102;
  data.qos = std::vector<QOSSummaryRec>(120, r);
  SheetQOS sheet(data);
  sheet.txtQOSMAC->setText("02a4e7000001");
  sheet.txtQOSAccount->setText("1234");
  sheet.FindQOS();
  EXPECT_EQ(data.lastMac, "02A4E7000001");
  EXPECT_EQ(data.lastAccount, "");
  EXPECT_EQ(sheet.Model()->rowCount(), 100);
  EXPECT_TRUE(sheet.lblQOSNotFound->isHidden());
  auto colour = [&](int column) {
    return sheet.Model()->data(sheet.Model()->index(0, column), Qt::BackgroundRole);
  };
  EXPECT_EQ(colour(4).value<QBrush>().color(), QColor(0, 128, 0));
  EXPECT_EQ(colour(5).value<QBrush>().color(), QColor(255, 0, 0));
  EXPECT_FALSE(colour(6).isValid());

  // Without a MAC, city and CS are read as hex ("1F" becomes 0x1F) and the account is passed. An
  // empty result shows the not-found label.
  data.qos.clear();
  sheet.txtQOSMAC->clear();
  sheet.txtQOSCity->setText("1F");
  sheet.txtQOSCS->setText("23");
  sheet.FindQOS();
  EXPECT_EQ(data.lastCity, 0x1F);
  EXPECT_EQ(data.lastCs, 0x23);
  EXPECT_EQ(data.lastAccount, "1234");
  EXPECT_FALSE(sheet.lblQOSNotFound->isHidden());
}

// The QOS sheet with reports of every kind, saved for review: headings and
// cells whole.
TEST(SheetQOSTest, ScreenshotWithReports) {
  FakeQueues data;
  const std::uint32_t types[] = {2, 8, 18, 20, 2, 19};
  const std::uint32_t levels[] = {60, 75, 95, 110, 85, 70};  // minus dBm
  // Six reports of mixed types, with radio technology cycling through 0, 1 and 2.
  for (std::size_t i = 0; i < std::size(types); ++i) {
    QOSSummaryRec r = Qos(types[i], static_cast<std::uint32_t>(i % 3));
    // Each MAC ends in the digit i, so every row is distinct.
    std::snprintf(r.macText, sizeof r.macText, "02A4E700000%c", static_cast<char>('0' + i));
    r.receiverLevel = r.minSignal = levels[i];
    r.maxSignal = levels[i] - 10;
    data.qos.push_back(r);
  }
  SheetQOS sheet(data);
  sheet.resize(1000, 660);
  sheet.show();
  // The fake ignores the MAC, so all six reports come back.
  sheet.txtQOSMAC->setText(QStringLiteral("02A4E7000001"));
  sheet.btnFindQOS->click();
  ASSERT_EQ(sheet.TopQOSGrid->model()->rowCount(), static_cast<int>(std::size(types)));
  ExpectHeadingsAndCellsWhole(*sheet.TopQOSGrid);
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("/sheet-qos.png")));
}

}  // namespace
