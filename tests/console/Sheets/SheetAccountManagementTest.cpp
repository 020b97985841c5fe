/*
 * Drives the account-management sheet against fake host, data and engine objects, either through
 * its timer tick or through ShowSheet, and waits on the pageArrived signal before checking labels,
 * buttons and the page model. Each test builds its own sheet from the fixture's shared fakes. Fake
 * state set before a call, such as data.fail, host.online or host.whileAsking, is what the sheet
 * then sees. Counters such as data.reads and data.deletes show what the sheet did. The tests cover
 * paging by keys, a selection kept across a refresh, empty and failed reads, the offline state,
 * the re-check of rights after the delete question, and a command sent with nothing selected.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "console/Sheets/SheetAccountManagement.h"
#include "console/Sheets/SubscriberPageModel.h"
#include "tests/console/Sheets/FakeAccounts.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {


// Each test gets a fresh set of fakes. The data starts with 16 subscribers, which at 15 rows a
// page makes two pages, the second holding one row.
class SheetTest : public ::testing::Test {
 protected:
  SheetTest() {
    data.Fill(16);
  }
  // Runs one timer tick and waits for its page.
  void TickAndWait(SheetAccountManagement& sheet) {
    // The spy is made before Tick so a page delivered by the worker cannot be missed. wait fails
    // after ten seconds with no page.
    QSignalSpy spy(&sheet, &SheetAccountManagement::pageArrived);
    sheet.Tick();
    ASSERT_TRUE(spy.wait(10000));
  }
  FakeSheetHost host;
  FakeAccountsData data;
  FakeAccountsEngine engine;
  NoCommands commands;
  NoUrls urls;
  NoKeys keys;
};

TEST_F(SheetTest, PagesArriveFromTheWorkerAndTheKeysPage) {
  SheetAccountManagement sheet(host, data, engine, commands, urls, keys);
  // Warning mode reports any breach of model consistency as a warning instead of aborting, and the
  // tester checks every change the pages make to the model.
  QAbstractItemModelTester tester(sheet.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  sheet.show();
  QSignalSpy spy(&sheet, &SheetAccountManagement::pageArrived);
  sheet.ShowSheet();
  ASSERT_TRUE(spy.wait(10000));
  // With 16 subscribers at 15 a page, the first page holds 15 rows, so Prev is off and Next is on.
  EXPECT_EQ(sheet.Model()->rowCount(), 15);
  EXPECT_EQ(sheet.lblPageNum->text(), "Page 1 of 2");
  EXPECT_FALSE(sheet.btnPrev->isEnabled());
  EXPECT_TRUE(sheet.btnNext->isEnabled());
  // The count label shows the whole total, 16, not the number of rows on this page.
  EXPECT_EQ(sheet.lblActiveSubCount->text(), "16");
  // The status cell of the first row is coloured through BackgroundRole, here with RGB (0, 128,
  // 0).
  EXPECT_EQ(sheet.Model()->data(sheet.Model()->index(0, SubscriberPageModel::kStatus), Qt::BackgroundRole)
                .value<QBrush>().color(), QColor(0, 0x80, 0));

  // PageDown in the grid asks for the next page, which comes back through the same signal.
  QTest::keyClick(sheet.TopSubscriberGrid, Qt::Key_PageDown);
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(sheet.Model()->rowCount(), 1);
  EXPECT_EQ(sheet.lblPageNum->text(), "Page 2 of 2");
  EXPECT_FALSE(sheet.btnNext->isEnabled());
  // Down on the last row of the last page does nothing.
  sheet.TopSubscriberGrid->setCurrentIndex(sheet.Model()->index(0, 0));
  // Counting reads shows whether the key press started a fetch. No fetch means there is no page to
  // wait for.
  const int reads = data.reads;
  QTest::keyClick(sheet.TopSubscriberGrid, Qt::Key_Down);
  EXPECT_EQ(data.reads, reads);
  // Up on the first row rolls back with the cursor on the last row.
  QTest::keyClick(sheet.TopSubscriberGrid, Qt::Key_Up);
  ASSERT_TRUE(spy.wait(10000));
  // Rolling back lands on page 1 with the cursor on its last row, row 14 of 15.
  EXPECT_EQ(sheet.Presenter().CurrentPage(), 1);
  EXPECT_EQ(sheet.TopSubscriberGrid->currentIndex().row(), 14);
}

TEST_F(SheetTest, SelectionSurvivesTheRefreshByMac) {
  SheetAccountManagement sheet(host, data, engine, commands, urls, keys);
  sheet.show();
  TickAndWait(sheet);
  QItemSelectionModel* sel = sheet.TopSubscriberGrid->selectionModel();
  // The Rows flag selects whole rows, so selectedRows reports each of the two once.
  sel->select(sheet.Model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sel->select(sheet.Model()->index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // A row ahead of them goes away: the same subscribers stay selected.
  data.all.erase(data.all.begin());
  // Removing the first subscriber shifts every later row up by one. A selection kept by row number
  // would therefore land on different subscribers.
  TickAndWait(sheet);
  const QModelIndexList rows = sel->selectedRows();
  ASSERT_EQ(rows.size(), 2);
  QStringList macs;
  // Column 0's display text identifies each selected row. Sorting makes the comparison independent
  // of the order of selection.
  for (const QModelIndex& i : rows) macs << sheet.Model()->data(i, Qt::DisplayRole).toString();
  macs.sort();
  EXPECT_EQ(macs, (QStringList{"02A4E7000003", "02A4E7000006"}));
}

TEST_F(SheetTest, EmptyListAndFailedRead) {
  // Refilling with no subscribers before the sheet exists makes the first tick read an empty list.
  data.Fill(0);
  SheetAccountManagement sheet(host, data, engine, commands, urls, keys);
  TickAndWait(sheet);
  // With no rows, the label reads zero of zero and all four navigation buttons are off.
  EXPECT_EQ(sheet.lblPageNum->text(), "Page 0 of 0");
  for (QPushButton* b : {sheet.btnFirst, sheet.btnPrev, sheet.btnNext, sheet.btnLast})
    EXPECT_FALSE(b->isEnabled());
  // Setting fail makes the next read fail, and the sheet reports this in its error label.
  data.fail = true;
  TickAndWait(sheet);
  EXPECT_EQ(sheet.lblDatabaseError->text(), "Database Error");
}

TEST_F(SheetTest, OfflineDisablesTheGroupsAndTheirChildren) {
  SheetAccountManagement sheet(host, data, engine, commands, urls, keys);
  // The host goes offline after construction, so the tick disables the groups and their children
  // without reading.
  host.online = false;
  sheet.Tick();
  EXPECT_FALSE(sheet.GroupBoxSearch->isEnabled());
  EXPECT_FALSE(sheet.txtMACTrace->isEnabled());
  EXPECT_EQ(data.reads, 0);
  host.online = true;
  // Back online, the next tick reads a page and enables the children again, including the first
  // command button.
  TickAndWait(sheet);
  EXPECT_TRUE(sheet.txtMACTrace->isEnabled());
  EXPECT_TRUE(sheet.commandButtons[0]->isEnabled());
}

TEST_F(SheetTest, ClearDatabaseRechecksTheRightsAfterTheQuestion) {
  SheetAccountManagement sheet(host, data, engine, commands, urls, keys);
  TickAndWait(sheet);
  ASSERT_TRUE(sheet.btnClearDatabase->isEnabled());
  QSignalSpy spy(&sheet, &SheetAccountManagement::pageArrived);
  sheet.btnClearDatabase->click();
  // The first click deletes once the single question has been answered. The question text holds a
  // title and a body split by a bar.
  EXPECT_EQ(data.deletes, 1);
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0], "Database Delete|Delete Subscriber Database? Are You Sure?");
  ASSERT_TRUE(spy.wait(10000));
  // The operator is logged out while the confirmation is open: nothing goes.
  data.Fill(3);
  // whileAsking runs while the question is open. Dropping administrator there shows that the sheet
  // checks the rights again after the answer: no second delete happens and the button turns off.
  host.whileAsking = [this] { host.administrator = false; };
  sheet.btnClearDatabase->click();
  EXPECT_EQ(data.deletes, 1);
  EXPECT_FALSE(sheet.btnClearDatabase->isEnabled());
}

TEST_F(SheetTest, NoSelectionGivesAMessage) {
  SheetAccountManagement sheet(host, data, engine, commands, urls, keys);
  // A command with no selection gives one message, with an empty title before the bar.
  sheet.SendSubscriberCommand(kCmdDelete);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "|No subscribers selected for command.");
}

}  // namespace
