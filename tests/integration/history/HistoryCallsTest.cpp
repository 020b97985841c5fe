#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "data/HistoryCalls.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/integration/support/DbTestEnv.h"

// The alarm-history call against the test cluster: rows as one parameter
// array, a row the procedure cannot store kept in the error table, and a
// row the driver rejects, which fails the whole array and is taken apart by
// the data facade.
namespace {

// Columns of test_alarm_history, as alarm_history holds them.
enum HistoryColumn {
  kId, kAccount, kCsid, kCity, kAutomationText, kRxLine, kSource, kTime, kDescription, kMac,
  kExtraText, kType, kDelay, kRawData, kOrigin, kPeerIP, kLocalIP, kConnectionKind, kSaved,
  kRecordKey
};
// Columns of test_alarm_history_errors.
enum ErrorColumn {
  kErrorState = 2, kErrorAutomationText = 7, kErrorSource = 9, kErrorConnectionKind = 20
};

class HistoryCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    mac_ = dbtest::NextIdentity(login_).macText;  // a MAC of this test's own
  }

  AlarmHistoryRow Row(int n) const {
    AlarmHistoryRow row;
    std::snprintf(row.account, sizeof row.account, "12AB");
    std::snprintf(row.automationText, sizeof row.automationText, "E130 01 %03d", n);
    row.rxLine = 3;
    std::snprintf(row.source, sizeof row.source, "P");
    row.time = SystemTime{2026, 3, 0, 14, 9, 26, 53, 0};
    row.csid = 0xFF22;
    row.city = 0x0071;
    std::snprintf(row.description, sizeof row.description, "Einbruch \xC3\xA4 %d", n);
    std::snprintf(row.macText, sizeof row.macText, "%s", mac_.c_str());
    row.queuePosition = n;
    std::snprintf(row.extraText, sizeof row.extraText, "display %d", n);
    row.type = 0x201;
    row.delay = 65535;
    for (std::size_t i = 0; i < sizeof row.rawData; ++i) row.rawData[i] = static_cast<std::uint8_t>(i);
    row.origin = 0x0600;
    std::snprintf(row.peerIP, sizeof row.peerIP, "192.0.2.17");
    std::snprintf(row.localIP, sizeof row.localIP, "192.0.2.1");
    row.connectionKind = 2;
    return row;
  }
  // A record key of this test's own (keys are unique across the cluster):
  // a zero byte, the MAC text, `tag`, 0xFF, 0x80.
  void SetKey(AlarmHistoryRow& row, std::uint8_t tag) const {
    row.recordKey[0] = 0;
    std::memcpy(row.recordKey + 1, mac_.data(), 12);
    row.recordKey[13] = tag;
    row.recordKey[14] = 0xFF;
    row.recordKey[15] = 0x80;
  }
  // Bytes as the history reads them back: lower-case hex digits.
  static std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
      std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
      text += digits;
    }
    return text;
  }
  std::vector<AlarmHistoryRow> Rows(int count) const {
    std::vector<AlarmHistoryRow> rows;
    for (int n = 0; n < count; ++n) rows.push_back(Row(n));
    return rows;
  }

  // The stored rows' automation texts, oldest first.
  std::vector<std::string> Stored() const { return Texts(History(), kAutomationText); }
  std::vector<std::string> Failed() const { return Texts(Errors(), kErrorAutomationText); }
  std::vector<std::vector<std::string>> History() const {
    return dbtest::QueryRows(login_, "SELECT * FROM test_alarm_history('" + mac_ + "')");
  }
  std::vector<std::vector<std::string>> Errors() const {
    return dbtest::QueryRows(login_,
                             "SELECT * FROM test_alarm_history_errors('" + mac_ + "')");
  }
  static std::vector<std::string> Texts(const std::vector<std::vector<std::string>>& rows, int column) {
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(row[column]);
    return texts;
  }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  std::string mac_;
};

TEST_F(HistoryCallsTest, BatchIsStoredOnceWithEveryField) {
  QueryMaker qm;
  const std::vector<AlarmHistoryRow> rows = Rows(3);
  std::vector<SQLUSMALLINT> statuses(3, 99);
  SQLULEN processed = 0;
  ASSERT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kStored);
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(3, SQL_PARAM_SUCCESS));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"E130 01 000", "E130 01 001", "E130 01 002"}));
  EXPECT_TRUE(Errors().empty());

  const std::vector<std::string> row = History().at(1);
  EXPECT_EQ(row[kAccount], "12AB");
  EXPECT_EQ(row[kCsid], "65314");
  EXPECT_EQ(row[kCity], "113");
  EXPECT_EQ(row[kRxLine], "3");
  EXPECT_EQ(row[kSource], "P");
  EXPECT_EQ(row[kTime], "2026-03-14 09:26:53.5");
  EXPECT_EQ(row[kDescription], "Einbruch \xC3\xA4 1");
  EXPECT_EQ(row[kMac], mac_);
  EXPECT_EQ(row[kExtraText], "display 1");
  EXPECT_EQ(row[kType], "513");
  EXPECT_EQ(row[kDelay], "65535");
  EXPECT_EQ(row[kRawData].size(), 200u);  // 100 bytes as hexadecimal digits
  EXPECT_EQ(row[kRawData].substr(0, 8), "00010203");
  EXPECT_EQ(row[kOrigin], "1536");
  EXPECT_EQ(row[kPeerIP], "192.0.2.17");
  EXPECT_EQ(row[kLocalIP], "192.0.2.1");
  EXPECT_EQ(row[kConnectionKind], "2");
}

// Texts and bytes the batch text must carry unchanged: quotes, backslashes,
// control characters, text that looks like JSON or SQL, non-ASCII text
// (two-, three- and four-byte characters), fields filled to the last byte
// without a terminator, every byte value in the raw data and the key.
TEST_F(HistoryCallsTest, AwkwardTextsAndBytesAreStoredExactly) {
  QueryMaker qm;
  std::vector<AlarmHistoryRow> rows = Rows(2);
  std::snprintf(rows[0].account, sizeof rows[0].account, "a\"\\b");
  std::snprintf(rows[0].automationText, sizeof rows[0].automationText, "q\"b\\s'\t\n\r\x01\x1f\\u0041");
  std::snprintf(rows[0].description, sizeof rows[0].description,
                "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ');--\"},{\"n\":9");
  std::snprintf(rows[0].extraText, sizeof rows[0].extraText, "\\x00ff \\\\ \x7f end");
  std::snprintf(rows[0].peerIP, sizeof rows[0].peerIP, "fe80::1%%eth0");
  for (std::size_t i = 0; i < sizeof rows[0].rawData; ++i) {
    rows[0].rawData[i] = static_cast<std::uint8_t>(0xFF - i * 37);
  }
  SetKey(rows[0], 0x27);
  std::memset(rows[1].automationText, 'Z', sizeof rows[1].automationText);
  std::memset(rows[1].description, 'd', sizeof rows[1].description);
  std::memset(rows[1].rawData, 0, sizeof rows[1].rawData);
  for (char& c : rows[1].macText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<SQLUSMALLINT> statuses(2, 99);
  SQLULEN processed = 0;
  ASSERT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kStored);
  EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(2, SQL_PARAM_SUCCESS));

  const auto stored = History();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0][kAccount], "A\"\\B");
  EXPECT_EQ(stored[0][kAutomationText], "q\"b\\s'\t\n\r\x01\x1f\\u0041");
  EXPECT_EQ(stored[0][kDescription], "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ');--\"},{\"n\":9");
  EXPECT_EQ(stored[0][kExtraText], "\\x00ff \\\\ \x7f end");
  EXPECT_EQ(stored[0][kPeerIP], "fe80::1%eth0");
  EXPECT_EQ(stored[0][kRawData], Hex(rows[0].rawData, sizeof rows[0].rawData));
  EXPECT_EQ(stored[0][kRecordKey], Hex(rows[0].recordKey, sizeof rows[0].recordKey));
  EXPECT_EQ(stored[1][kAutomationText], std::string(30, 'Z'));
  EXPECT_EQ(stored[1][kDescription], std::string(50, 'd'));
  EXPECT_EQ(stored[1][kMac], mac_);
  EXPECT_EQ(stored[1][kRawData], std::string(200, '0'));
  EXPECT_EQ(stored[1][kRecordKey], "");  // no key: NULL
  EXPECT_TRUE(Errors().empty());
}

// A batch whose rows all pass is one statement: its rows are written by one
// transaction, none in a subtransaction of its own.
TEST_F(HistoryCallsTest, ABatchThatPassesIsStoredByOneStatement) {
  QueryMaker qm;
  const std::vector<AlarmHistoryRow> rows = Rows(20);
  std::vector<SQLUSMALLINT> statuses(rows.size(), 99);
  SQLULEN processed = 0;
  ASSERT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kStored);
  EXPECT_EQ(processed, rows.size());
  EXPECT_EQ(History().size(), rows.size());
  EXPECT_EQ(dbtest::QueryRows(login_, "SELECT test_alarm_history_writers('" + mac_ + "')"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

// The history keeps each alarm once by its record key: a record stored
// again (after a restart replayed it) adds no row, whether alone or beside
// new rows, while distinct alarms of equal content and time, and rows
// without a key, keep a row each.
TEST_F(HistoryCallsTest, ARecordStoredAgainLeavesOneRowAndDistinctAlarmsKeepTheirOwn) {
  QueryMaker qm;
  auto keyed = [&](std::uint8_t tag) {
    AlarmHistoryRow row = Row(0);
    if (tag != 0) SetKey(row, tag);
    return row;
  };
  auto keyText = [&](std::uint8_t tag) {
    const AlarmHistoryRow row = keyed(tag);
    return Hex(row.recordKey, sizeof row.recordKey);
  };
  auto save = [&](const std::vector<AlarmHistoryRow>& rows) {
    std::vector<SQLUSMALLINT> statuses(rows.size(), 99);
    SQLULEN processed = 0;
    EXPECT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kStored);
    EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(rows.size(), SQL_PARAM_SUCCESS));
  };
  save({keyed(0x11), keyed(0x22), keyed(0), keyed(0)});
  EXPECT_EQ(History().size(), 4u);
  save({keyed(0x11)});
  save({keyed(0x33), keyed(0x22), keyed(0)});
  save({keyed(0x11), keyed(0x22), keyed(0x33)});  // a whole batch replayed
  save({keyed(0x44), keyed(0x11), keyed(0x44)});  // one key twice in a batch
  const auto rows = History();
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row[kRecordKey]);
  EXPECT_EQ(keys, (std::vector<std::string>{keyText(0x11), keyText(0x22), "", "", keyText(0x33), "",
                                            keyText(0x44)}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(HistoryCallsTest, FullBatchIsOneCall) {
  QueryMaker qm;
  const std::vector<AlarmHistoryRow> rows = Rows(kAlarmHistoryBatchSize);
  std::vector<SQLUSMALLINT> statuses(rows.size(), 99);
  SQLULEN processed = 0;
  ASSERT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kStored);
  EXPECT_EQ(processed, kAlarmHistoryBatchSize);
  EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(rows.size(), SQL_PARAM_SUCCESS));
  EXPECT_EQ(History().size(), kAlarmHistoryBatchSize);
}

// A row that breaks a check fails the one-statement call; the batch is then
// stored row by row: the other rows (a replayed one still once), the bad
// one in the error table, every row reported done.
TEST_F(HistoryCallsTest, RowTheProcedureCannotStoreGoesToTheErrorTable) {
  const struct {
    const char* what;
    void (*breakRow)(AlarmHistoryRow&);
    int column;  // the errors' column of the broken value
    const char* value;
  } cases[] = {
      {"source", [](AlarmHistoryRow& row) { row.source[0] = 'X'; }, kErrorSource, "X"},
      {"connection kind", [](AlarmHistoryRow& row) { row.connectionKind = 7; }, kErrorConnectionKind,
       "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mac_ = dbtest::NextIdentity(login_).macText;
    QueryMaker qm;
    std::vector<AlarmHistoryRow> rows = Rows(5);
    SetKey(rows[3], 0x5A);
    std::vector<SQLUSMALLINT> statuses(5, 99);
    SQLULEN processed = 0;
    ASSERT_EQ(qm.History().SaveAlarmRecsArray(std::span(rows).subspan(3, 1), processed, statuses),
              HistorySave::kStored);
    c.breakRow(rows[1]);
    EXPECT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kStored);
    EXPECT_EQ(processed, 5u);
    EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(5, SQL_PARAM_SUCCESS));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"E130 01 003", "E130 01 000", "E130 01 002",
                                                  "E130 01 004"}));
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][kErrorAutomationText], "E130 01 001");
    EXPECT_EQ(errors[0][c.column], c.value);
    EXPECT_EQ(errors[0][kErrorState], "23514");  // check_violation
  }
}

// The driver runs the array as one transaction: a value the server refuses
// before the procedure runs fails every row and stores none.
TEST_F(HistoryCallsTest, RowTheDriverRejectsFailsTheWholeArray) {
  QueryMaker qm;
  std::vector<AlarmHistoryRow> rows = Rows(4);
  rows[2].time.month = 13;
  std::vector<SQLUSMALLINT> statuses(4, 99);
  SQLULEN processed = 0;
  EXPECT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kNotStored);
  for (SQLUSMALLINT status : statuses) EXPECT_FALSE(AlarmHistoryRowStored(status));
  EXPECT_TRUE(Stored().empty());
}

TEST_F(HistoryCallsTest, FacadeSendsTheRestAloneWhenTheDriverReportsARowInError) {
  std::vector<AlarmHistoryRow> rows = Rows(5);
  rows[1].source[0] = 'X';
  rows[3].time.month = 13;
  std::vector<SQLUSMALLINT> statuses(5, 99);
  std::size_t processed = 0;
  EXPECT_FALSE(PData::SaveAlarmRecsArray(rows, processed, statuses));
  EXPECT_EQ(processed, 5u);
  EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS,
                                                 SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                                 SQL_PARAM_SUCCESS}));
  // Each row at most once: the refused one nowhere, the unstorable one kept.
  EXPECT_EQ(Stored(), (std::vector<std::string>{"E130 01 000", "E130 01 002", "E130 01 004"}));
  EXPECT_EQ(Failed(), (std::vector<std::string>{"E130 01 001"}));
}

TEST_F(HistoryCallsTest, CallsThatCannotBeMadeSendNothing) {
  QueryMaker qm;
  const struct {
    const char* what;
    std::size_t rows, statuses;
  } cases[] = {{"no rows", 0, 1}, {"too many rows", kAlarmHistoryBatchSize + 1, kAlarmHistoryBatchSize + 1},
               {"too few statuses", 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AlarmHistoryRow> rows = Rows(static_cast<int>(c.rows));
    std::vector<SQLUSMALLINT> statuses(c.statuses, 99);
    SQLULEN processed = 99;
    EXPECT_EQ(qm.History().SaveAlarmRecsArray(rows, processed, statuses), HistorySave::kNotStored);
    EXPECT_EQ(processed, 0u);
    for (std::size_t i = 0; i < std::min(c.rows, c.statuses); ++i) EXPECT_EQ(statuses[i], SQL_PARAM_UNUSED);
  }
  EXPECT_TRUE(Stored().empty());

  QueryMaker::setDBValid(false);
  const std::vector<AlarmHistoryRow> rows = Rows(2);
  std::vector<SQLUSMALLINT> statuses(2, SQL_PARAM_UNUSED);
  std::size_t processed = 99;
  EXPECT_FALSE(PData::SaveAlarmRecsArray(rows, processed, statuses));
  QueryMaker::setDBValid(true);
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(2, SQL_PARAM_UNUSED));
  EXPECT_TRUE(Stored().empty());
}

// A batch whose link is lost in the call (the server gone, or gone silent
// and given up) is sent neither row-wise nor row by row: each would only
// connect again, and to a silent server each connect waits out its login
// time-out. Nothing is stored and the rows wait for the next save.
TEST_F(HistoryCallsTest, FacadeSendsNothingMoreWhenTheBatchLostItsLink) {
  const dbtest::RelayDataSource relayed("ZarnPCTestRelayHistoryCut", login_, home_);
  dbtest::DatabaseRelay* relay = relayed.Relay();
  ASSERT_NE(relay, nullptr);
  dbtest::UseCluster(relayed.Login());
  PData::DeleteQueryMaker();
  const std::vector<AlarmHistoryRow> rows = Rows(4);
  std::vector<SQLUSMALLINT> statuses(1, 99);
  std::size_t processed = 0;
  ASSERT_TRUE(PData::SaveAlarmRecsArray(std::span(rows).first(1), processed, statuses));
  const int connections = relay->Connections();

  relay->CutCallsOf("sp_SaveNewAlarms(");
  statuses.assign(3, 99);
  EXPECT_FALSE(PData::SaveAlarmRecsArray(std::span(rows).subspan(1), processed, statuses));
  relay->CutCallsOf("");
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(3, SQL_PARAM_UNUSED));
  EXPECT_EQ(relay->Connections(), connections) << "no connection made to send the rows again";
  EXPECT_EQ(Stored(), (std::vector<std::string>{"E130 01 000"}));
  PData::DeleteQueryMaker();
}

}  // namespace
