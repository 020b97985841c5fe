/*
 * Checks how QOS report records are decoded: how many cells each qosType has, how many report
 * bytes are stored, which report offsets fill the thirteen values of a cell, and where its texts
 * sit. Report fills every 4-byte slot with a value that names its own offset, so an expected N(o)
 * shows which offset a cell parameter came from. Zero in an expected value means that parameter is
 * not taken from the report.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/QOSRec.h"

namespace {

// Writes value little-endian: 0x01020304 at offset o puts 04 at o and 01 at o + 3.
void PutNumber(QOSRec& rec, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) rec.report[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Every 4-byte position holds 100000 + its offset, so a cell value names
// the report offset it came from; `subtypes` then go to the type 20/21
// cells' offset 0 (report 48 + 72 i).
QOSRec Report(std::uint16_t type, std::vector<std::uint32_t> subtypes = {}) {
  QOSRec rec;
  rec.qosType = type;
  for (std::size_t o = 0; o + 4 <= QOSRec::kReportSize; o += 4) PutNumber(rec, o, 100000 + o);
  // With three subtypes they land at offsets 48, 120 and 192, replacing the marker values there.
  for (std::size_t i = 0; i < subtypes.size(); ++i) PutNumber(rec, 48 + 72 * i, subtypes[i]);
  return rec;
}

constexpr std::uint32_t N(std::uint32_t offset) { return 100000 + offset; }

TEST(QOSLayoutTest, CellCountsAndStoredLengthsByType) {
  const struct {
    std::uint16_t type;
    int cells;
    std::size_t length;
  } rows[] = {{2, 1, 255}, {3, 4, 255}, {8, 1, 328}, {9, 4, 328}, {18, 1, 189},
              {19, 3, 189}, {20, 1, 365}, {21, 3, 365}, {0, 4, 328}, {77, 4, 328}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(QOSCellCount(row.type), row.cells);
    EXPECT_EQ(QOSDataLength(row.type), row.length);
  }
}

TEST(QOSLayoutTest, CellValuesFollowTheLayoutOfTheTypeAndSubtype) {
  const struct {
    const char* name;
    QOSRec rec;
    int cell;
    std::uint32_t values[13];
  } rows[] = {
      {"type 2", Report(2), 0,
       {N(44), N(48), N(52), N(56), N(60), N(64), N(68), N(72), N(76), N(80), N(84), 0, 0}},
      {"type 3, 44-byte cells", Report(3), 3,
       {N(176), N(180), N(184), N(188), N(192), N(196), N(200), N(204), N(208), N(212), N(216), 0, 0}},
      {"type 19, 40-byte cells", Report(19), 1,
       {N(88), N(92), 0, 0, 0, N(104), N(108), N(112), N(116), N(120), 0, 0, 0}},
      {"type 20, subtype 4", Report(20, {4}), 0,
       {N(68), N(72), N(76), N(80), N(84), N(56), N(92), N(52), N(100), N(104), N(116), N(88), 4}},
      {"type 21, second cell subtype 5", Report(21, {4, 5, 4}), 1,
       {N(124), N(128), N(132), N(140), N(136), N(144), N(148), N(164), N(168), N(172), N(180), 0, 5}},
      {"type 21, third cell subtype 4 again", Report(21, {4, 5, 4}), 2,
       {N(212), N(216), N(220), N(224), N(228), N(200), N(236), N(196), N(244), N(248), N(260), N(232), 4}},
      {"default, 60-byte cells", Report(9), 3,
       {N(228), N(232), N(236), N(240), N(244), N(248), N(252), N(268), N(272), N(276), N(280), 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint32_t values[13];
    QOSCellValues(row.rec, row.cell, values);
    // The values are labelled as parameters 4 to 16 in failure messages.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(values[i], row.values[i]) << "parameter " << i + 4;
  }
}

TEST(QOSLayoutTest, TextsSitWhereTheTypeSays) {
  auto put = [](QOSRec& rec, std::size_t offset, const char* text) {
    std::memcpy(rec.report + offset, text, std::strlen(text));
  };
  QOSRec type2;
  type2.qosType = 2;
  put(type2, 220, "FirstTextOfTwentyChrs");  // 21 characters: the 21st is not taken
  put(type2, 240, "second");
  QOSRec type18;
  type18.qosType = 18;
  // For types 18 and 19, byte 164 limits the text at 165: 15 keeps fifteen of the seventeen
  // letters as the second text for type 18, and 8 keeps eight as the first text for type 19.
  type18.report[164] = 15;
  put(type18, 165, "ABCDEFGHIJKLMNOPQ");
  QOSRec type19;
  type19.qosType = 19;
  type19.report[164] = 8;
  put(type19, 165, "ABCDEFGHIJ");
  QOSRec type20;
  type20.qosType = 20;
  // A first subtype of 3 selects the type 20 text layout, in which 280, 315 and 330 are read and
  // 300 is not.
  PutNumber(type20, 48, 3);
  put(type20, 280, "carrier");
  put(type20, 300, "not this");
  put(type20, 315, "cell-id");
  put(type20, 330, "third");
  QOSRec other;
  other.qosType = 9;
  // Other types take two texts, from 284 and 304, and no third.
  put(other, 284, "first");
  put(other, 304, "second");
  const struct {
    const char* name;
    const QOSRec& rec;
    const char *first, *second, *third;
  } rows[] = {
      {"type 2", type2, "FirstTextOfTwentyChr", "second", ""},
      {"type 18, byte 164 is 15", type18, "", "ABCDEFGHIJKLMNO", ""},
      {"type 19, byte 164 is 8", type19, "ABCDEFGH", "", ""},
      {"type 20, first subtype 3", type20, "carrier", "cell-id", "third"},
      {"default", other, "first", "second", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QOSTexts texts = QOSReportTexts(row.rec);
    EXPECT_EQ(texts.first, row.first);
    EXPECT_EQ(texts.second, row.second);
    EXPECT_EQ(texts.third, row.third);
  }
}

}  // namespace
