/*
 * Stores one QOS report for each listed qosType through SaveQOS, then reads every SQLUpdate log in
 * the temporary home folder and expects none of them to contain the text "QOS". Every record gets
 * the same MAC, header and receive time. The report bytes are filled so that most four-byte slots
 * end in 0xF0, and subtypes and a text that is not valid UTF-8 are placed at fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/QOSCalls.h"
#include "data/QueryMaker.h"
#include "platform/Paths.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

class QOSCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
  }
  // Everything the SQLUpdate logs of this test's program folder hold.
  static std::string DatabaseLog() {
    std::string all;
    // Only files whose names start with SQLUpdate are read. rfind with position 0 can only match
    // at the start, so it returns 0 exactly when the name has that prefix.
    for (const auto& entry : std::filesystem::directory_iterator(platform::HomeDir())) {
      if (entry.path().filename().string().rfind("SQLUpdate", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
};

// One report of each layout is stored with all its cells, also with a
// text that is not valid UTF-8 (an 8-bit byte from the communicator).
TEST_F(QOSCallsTest, ReportsOfEveryLayoutAreStoredWithTheirCells) {
  QueryMaker qm;
  const struct {
    std::uint16_t type;
    std::vector<std::uint32_t> subtypes;
  } rows[] = {{2, {}}, {3, {}}, {18, {}}, {19, {}}, {20, {4}}, {21, {4, 5, 4}}, {9, {}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    QOSRec rec;
    std::snprintf(rec.macText, sizeof rec.macText, "02a4e7c0ffee");
    const std::uint8_t header[12] = {0x00, 0x03, 0x00, 0x71, 0x00, 0x72, 0x12, 0x34, 0, 1, 0, 0};
    std::copy(header, header + 12, rec.header);
    rec.receiveTime = SystemTime{2026, 12, 0, 15, 6, 7, 8, 0};
    rec.qosType = row.type;
    // For each four-byte slot, the first byte is the slot's offset truncated to 8 bits and the
    // last byte is 0xF0. The bound o + 4 <= kReportSize keeps the last write inside the report.
    for (std::size_t o = 0; o + 4 <= QOSRec::kReportSize; o += 4) {
      rec.report[o] = static_cast<std::uint8_t>(o);
      rec.report[o + 3] = 0xF0;  // numbers above 2^31 must fit their columns
    }
    // Offsets 12 to 19 are then overwritten, replacing the pattern the loop above left there.
    rec.report[12] = rec.report[13] = rec.report[14] = rec.report[15] = 0x7F;  // times
    rec.report[16] = rec.report[17] = rec.report[18] = rec.report[19] = 0;
    for (std::size_t i = 0; i < row.subtypes.size(); ++i) {
      rec.report[48 + 72 * i] = static_cast<std::uint8_t>(row.subtypes[i]);
      rec.report[48 + 72 * i + 3] = 0;
    }
    const char text[] = "Carrier \xE9t\xE9";
    // The text is copied without its terminating zero. Each 0xE9 byte stands alone, so the stored
    // text is not valid UTF-8.
    std::copy(text, text + sizeof text - 1, rec.report + 280);
    rec.report[164] = 15;
    EXPECT_TRUE(qm.QOS().SaveQOS(rec));
  }
  const std::string log = DatabaseLog();
  // The whole log is streamed on failure to show which statement complained.
  EXPECT_EQ(log.find("QOS"), std::string::npos) << log;
}

}  // namespace
