#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Codec/CommunicatorBodies.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/PCSHandler.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "tests/CentralStation/support/HandleInBuffer.h"
#include "tests/CentralStation/support/ListenerEngine.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TraceLines.h"

// The quality-of-service data of late check-ins and supervision messages
// (QOS processing on: direct mode 1) through HandleRecvData into the test
// cluster, read back as the console's QOS summary. Each case sends from a
// MAC of its own, so its summary holds only what it stored.
namespace {

using testcomm::Bytes;

constexpr std::uint16_t kCsid = 0x0072;

void PutNumber(Bytes& body, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) body[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

class QOSSaveDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    enginetest::UseListenerEngine(1, queue_, globals_);
    dbtest::InstallTestKeys(home_);
    QueryMaker::setDBValid(true);
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nCOMMON_SUPER_RATE_=600\r\n");
    trace_.SetWindow(true, &lines_);
    pcs_ = std::make_unique<PCSProtocol>(1, clock_);
    city_ = dbtest::NextIdentity(login_).city;  // this test's own city
  }
  void TearDown() override {
    pcs_.reset();
    trace_.SetWindow(false, nullptr);
    QueryMaker::setDBValid(true);
    PData::DeleteQueryMaker();
  }

  // A communicator of its own identity: its MAC, and its account as text.
  struct Sender {
    std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, 0};
    char macText[13] = {};
    std::uint16_t account = 0;
    char accountText[5] = {};
  };
  Sender NextSender() {
    const dbtest::TestIdentity id = dbtest::NextIdentity(login_);
    Sender sender;
    std::memcpy(sender.mac, id.mac, sizeof sender.mac);
    std::snprintf(sender.macText, sizeof sender.macText, "%s", id.macText);
    sender.account = id.account;
    std::snprintf(sender.accountText, sizeof sender.accountText, "%04X", sender.account);
    return sender;
  }

  // A body of `type` with `size` bytes from `sender`, the summary's report
  // numbers (at report offsets 0 to 32) made from `base` and put at body
  // offset `dataOffset`.
  Bytes QOSBody(const Sender& sender, std::uint16_t type, std::size_t size,
                std::uint16_t dataLength, std::size_t dataOffset, std::uint32_t base) const {
    Bytes body = testcomm::Body(type, size, dataLength);
    testcomm::Be16(body, 2, city_);
    testcomm::Be16(body, 4, kCsid);
    testcomm::Be16(body, 6, sender.account);
    for (std::size_t offset : {0u, 4u, 8u, 20u, 24u, 28u, 32u}) {
      PutNumber(body, dataOffset + offset, base + static_cast<std::uint32_t>(offset));
    }
    return body;
  }

  // Handles the plain request of `body` from `sender`; true when it was
  // answered with the 14-byte check-in answer.
  bool Handle(const Sender& sender, const Bytes& body) {
    const testcomm::Reply reply =
        testcomm::HandlePlain(*pcs_, testcomm::Request(body, nullptr, false, sender.mac));
    return reply.ok && reply.body.size() == 14 && testcomm::GetBe16(reply.body, 0) == 0x8003;
  }

  // The sender's stored reports, newest first.
  static std::vector<QOSSummaryRec> Stored(const Sender& sender) {
    EXPECT_TRUE(PData::GetQOSSummary(DbId::None(), sender.macText, 0, 0, nullptr));
    std::lock_guard<std::mutex> lock(PData::QOSSummaryListLock);
    return PData::QOSSummaryList;
  }

  // The clock's local time, as the receive time of a report.
  std::vector<int> LocalNow() const {
    const std::time_t t = std::chrono::system_clock::to_time_t(clock_.Now());
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
  }

  static void ExpectReport(const QOSSummaryRec& row, std::uint32_t type, std::uint32_t base) {
    EXPECT_EQ(row.messageType, type);
    EXPECT_EQ(row.subscriberId, DbId::None());
    const std::vector<std::uint32_t> numbers = {row.lineVoltage, row.batteryVoltage,
                                                row.receiverLevel, row.minSignal,
                                                row.maxSignal,     row.fiveBars,
                                                row.radioTechnology};
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{base, base + 4, base + 8, base + 20,
                                                   base + 24, base + 28, base + 32}));
  }

  int Traced(const std::string& text) const { return lines_.Count(text); }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  // 2026-12-15 04:05:06 UTC.
  platform::ManualClock clock_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1797307506))};
  clsTrace trace_;
  testsupport::TraceLines lines_;
  AlarmQueue queue_;
  std::unique_ptr<PCSProtocol> pcs_;
  std::uint16_t city_ = 0;
  testsupport::EngineGlobalsGuard globals_;
};

// A late check-in carries simple (kind 2) data from body offset 24 only
// when its data length is 100.
TEST_F(QOSSaveDbTest, LateCheckInWithDataLength100StoresItsSimpleQOSData) {
  for (std::uint16_t dataLength : {100, 99}) {
    SCOPED_TRACE(dataLength);
    const Sender sender = NextSender();
    ASSERT_TRUE(Handle(sender, QOSBody(sender, 0x0002, 24 + 88, dataLength, 24, 7000)));
    const std::vector<QOSSummaryRec> rows = Stored(sender);
    const std::string saved = std::string("PCS: MAC ") + sender.macText +
                              ", Subscriber QOS data save - " + sender.accountText +
                              " Supervision (sec):600";
    if (dataLength != 100) {
      EXPECT_TRUE(rows.empty());
      EXPECT_EQ(Traced(saved), 0);
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    ExpectReport(rows[0], 2, 7000);
    EXPECT_STREQ(rows[0].macText, sender.macText);
    const SystemTime& t = rows[0].time;
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}), LocalNow());
    EXPECT_EQ(Traced(saved), 1);
  }
}

// A supervision message stores the report of the kind at body offset 12
// (its data from offset 14), with the kind's trace lines; a request for
// QOS information stores nothing.
TEST_F(QOSSaveDbTest, SupervisionStoresTheReportOfItsKind) {
  const struct {
    std::uint16_t kind;
    std::size_t bytes;
    std::vector<const char*> traces;  // "%s" the MAC text, "%a" the account
  } cases[] = {
      {2, 88, {"PCS: MAC %s Simple QOS data save - Subscriber# %a Supervision (sec):600"}},
      {3, 255,
       {"PCS: Detail QOS specified Supervision - Subscriber# %a Supervision (sec):600",
        "PCS: MAC %s Detail QOS data save - Subscriber# %a Supervision (sec):600"}},
      {8, 104, {"PCS: MAC %s Simple QOS 3G data save - Subscriber# %a Supervision (sec):600"}},
      {9, 328,
       {"PCS: Detail QOS 3G - Subscriber# %a Supervision (sec):600",
        "PCS: MAC %s Detail QOS 3G data save - Subscriber# %a Supervision (sec):600"}},
      {18, 84, {"PCS: MAC %s Simple QOS CDMA data save - Subscriber# %a"}},
      {19, 189,
       {"PCS: Detail QOS CDMA - Subscriber# %a",
        "PCS: MAC %s Detail QOS CDMA data save - Subscriber# %a"}},
      {20, 120, {"PCS: MAC %s Simple QOS 4GLTE data save - Subscriber# %a"}},
      {21, 48 + 72 + 64 + 72 + 101,
       {"PCS: Detail QOS 4GLTE - Subscriber# %a",
        "PCS: MAC %s Detail QOS 4GLTE data save - Subscriber# %a"}},
      {22, 109, {"PCS: MAC %s WIFI QOS data save - Subscriber# %a"}},
      {4, 0, {"PCS: QOS INFO REQ - Subscriber# %a"}},
  };
  std::uint32_t base = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Sender sender = NextSender();
    Bytes body = QOSBody(sender, 0x0003, 14 + std::max<std::size_t>(c.bytes, 48), 0, 14, base);
    testcomm::Be16(body, 12, c.kind);
    if (c.kind == 21) {
      // Cell blocks of 72, 64 and 72 bytes: the first 4 bytes of each say.
      for (std::size_t block : {14u + 48u, 14u + 48u + 136u}) PutNumber(body, block, 4);
      PutNumber(body, 14 + 48 + 72, 5);
    }
    ASSERT_TRUE(Handle(sender, body));
    const std::vector<QOSSummaryRec> rows = Stored(sender);
    if (c.kind == 4) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      ExpectReport(rows[0], c.kind, base);
    }
    for (std::string trace : c.traces) {
      trace.replace(trace.find("%a"), 2, sender.accountText);
      if (trace.find("%s") != std::string::npos) trace.replace(trace.find("%s"), 2, sender.macText);
      EXPECT_EQ(Traced(trace), 1) << trace;
    }
    base += 1000;
  }
}

// A report the database does not take is traced by its kind and still
// answered; the account text stands where the line has room for it only.
TEST_F(QOSSaveDbTest, ReportThatCannotBeStoredIsTracedAndAnswered) {
  QueryMaker::setDBValid(false);
  const struct {
    std::uint16_t type, kind;
    std::size_t size;
    const char* trace;  // "%s" the MAC text, "%a" the account
  } cases[] = {
      {0x0002, 0, 24 + 88, "PCS: MAC %s Error saving Subscriber QOS data - %a"},
      {0x0003, 2, 14 + 88, "PCS: MAC %s Error saving Simple QOS data - Subscriber# %a"},
      {0x0003, 19, 14 + 189, "PCS: MAC %s Error saving Detail QOS CDMA data - %a"},
      {0x0003, 21, 14 + 48 + 3 * 64 + 101, "PCS: MAC %s Error saving Detail QOS 4GLTE data - %a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const Sender sender = NextSender();
    Bytes body = QOSBody(sender, c.type, c.size, c.type == 0x0002 ? 100 : 0,
                         c.type == 0x0002 ? 24 : 14, 1);
    if (c.type == 0x0003) testcomm::Be16(body, 12, c.kind);
    if (c.kind == 21) {
      for (std::size_t block : {14u + 48u, 14u + 112u, 14u + 176u}) PutNumber(body, block, 5);
    }
    EXPECT_TRUE(Handle(sender, body));
    std::string trace = c.trace;
    trace.replace(trace.find("%s"), 2, sender.macText);
    trace.replace(trace.find("%a"), 2, sender.accountText);
    EXPECT_EQ(Traced(trace), 1);
  }
}

// The stored layout of the report data, without the database: a kind-21
// report keeps its cell blocks in 72-byte slots whatever their length, so
// the cells and the texts after them sit where the data layer reads them.
TEST(QOSReportLayoutTest, CellBlocksOfKind21KeepTheir72ByteSlots) {
  Bytes body(14 + 48 + 72 + 64 + 72 + 101 + 9);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  const std::size_t blocks[3][2] = {{14 + 48, 72}, {14 + 120, 64}, {14 + 184, 72}};
  for (const auto& block : blocks) PutNumber(body, block[0], block[1] == 72 ? 4 : 5);
  std::vector<std::uint8_t> report(kQOSDataMax + 7, 0xEE);
  ASSERT_EQ(ReadQOSReport(body.data(), body.size(), 21, 14, report.data(), report.size()), 357);

  Bytes expected(kQOSDataMax, 0);
  std::copy(body.begin() + 14, body.begin() + 14 + 48, expected.begin());
  for (std::size_t i = 0; i < 3; ++i) {
    std::copy(body.begin() + static_cast<long>(blocks[i][0]),
              body.begin() + static_cast<long>(blocks[i][0] + blocks[i][1]),
              expected.begin() + static_cast<long>(48 + 72 * i));
  }
  std::copy(body.begin() + 14 + 256, body.begin() + 14 + 357, expected.begin() + 264);
  EXPECT_EQ(Bytes(report.begin(), report.begin() + kQOSDataMax), expected);
  EXPECT_EQ(Bytes(report.begin() + kQOSDataMax, report.end()), Bytes(7, 0xEE));
}

TEST(QOSReportLayoutTest, OtherKindsAreCopiedAsReceivedAndShortDataIsRefused) {
  Bytes body(14 + 88 + 5);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i + 1);
  Bytes report(kQOSDataMax, 0xEE);
  ASSERT_EQ(ReadQOSReport(body.data(), body.size(), 2, 14, report.data(), report.size()), 88);
  Bytes expected(kQOSDataMax, 0);
  std::copy(body.begin() + 14, body.begin() + 14 + 88, expected.begin());
  EXPECT_EQ(report, expected);

  Bytes untouched(kQOSDataMax, 0xEE);
  EXPECT_EQ(ReadQOSReport(body.data(), 14 + 87, 2, 14, untouched.data(), untouched.size()), -1);
  EXPECT_EQ(ReadQOSReport(body.data(), body.size(), 7, 14, untouched.data(), untouched.size()),
            kQOSNoData);
  EXPECT_EQ(ReadQOSReport(body.data(), body.size(), 2, 14, untouched.data(), 100), -1);
  EXPECT_EQ(untouched, Bytes(kQOSDataMax, 0xEE));
}

}  // namespace
