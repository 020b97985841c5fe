/*
 * Reads the fields of a raw quality-of-service report by its QOS type. LayoutOf picks a cell
 * layout, and for types 20 and 21 it also uses a number stored in each cell. QOSCellValues then
 * reads that cell's 13 numbers through the layout. QOSReportTexts takes NUL-bounded texts from
 * offsets that depend on the type. QOSCellCount and QOSDataLength give the count and length for
 * each type. Every read goes through QOSNumber or TextAt over the fixed-size report array.
 */
#include "data/QOSRec.h"

#include <cstring>

namespace {

// A position whose offset is kUnused has no field in that layout. Since real offsets are never
// negative, the value cannot collide with one.
constexpr int kUnused = -1;

// One cell layout: where cell i starts (first + spacing * i) and the cell
// offset of each of the 13 numbers, kUnused for a 0.
struct CellLayout {
  std::size_t first;
  std::size_t spacing;
  int offsets[13];
};

// Worked example for types 2 and 3: cell 0 starts at 44, so its eleven numbers sit at report
// offsets 44 through 84, and the last two positions give 0.
constexpr CellLayout kLayout2{44, 44, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, kUnused, kUnused}};
constexpr CellLayout kLayout18{
    44, 40, {4, 8, kUnused, kUnused, kUnused, 20, 24, 28, 32, 36, kUnused, kUnused, kUnused}};
constexpr CellLayout kLayout20Subtype4{48, 72, {20, 24, 28, 32, 36, 8, 44, 4, 52, 56, 68, 40, 0}};
constexpr CellLayout kLayout20{48, 72, {4, 8, 12, 20, 16, 24, 28, 44, 48, 52, 60, kUnused, 0}};
constexpr CellLayout kLayoutDefault{44, 60, {4, 8, 12, 16, 20, 24, 28, 44, 48, 52, 56, kUnused, kUnused}};

constexpr std::uint32_t kSubtypeWide = 4;

// The layout is picked by type alone, except for types 20 and 21. For those, the number at the
// cell's own start chooses one of two layouts.
const CellLayout& LayoutOf(const QOSRec& rec, int cell) {
  switch (rec.qosType) {
    case 2:
    case 3: return kLayout2;
    case 18:
    case 19: return kLayout18;
    case 20:
    case 21: {
      const std::size_t start = kLayout20.first + kLayout20.spacing * static_cast<std::size_t>(cell);
      // For cell 1 the start is 48 + 72 * 1 = 120. A value of 4 at that offset picks the subtype
      // layout, and any other value picks kLayout20.
      return QOSNumber(rec, start) == kSubtypeWide ? kLayout20Subtype4 : kLayout20;
    }
    default: return kLayoutDefault;
  }
}

// The text of at most `length` bytes at `offset`, up to its first NUL.
std::string TextAt(const QOSRec& rec, std::size_t offset, std::size_t length) {
  // strnlen stops the read at `length`, so text with no NUL in range yields exactly `length`
  // bytes.
  const char* p = reinterpret_cast<const char*>(rec.report + offset);
  return std::string(p, strnlen(p, length));
}

}  // namespace

std::uint32_t QOSNumber(const QOSRec& rec, std::size_t offset) {
  const std::uint8_t* p = rec.report + offset;
  // The number is built byte by byte, so the result is little-endian whatever the host byte order
  // or the alignment of the offset.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int QOSCellCount(std::uint16_t qosType) {
  switch (qosType) {
    case 2:
    case 8:
    case 18:
    case 20: return 1;
    case 19:
    case 21: return 3;
    default: return 4;
  }
}

std::size_t QOSDataLength(std::uint16_t qosType) {
  switch (qosType) {
    case 2:
    case 3: return 255;
    case 18:
    case 19: return 189;
    case 20:
    case 21: return 365;
    default: return 328;
  }
}

QOSTexts QOSReportTexts(const QOSRec& rec) {
  QOSTexts texts;
  switch (rec.qosType) {
    case 2:
    case 3:
      texts.first = TextAt(rec, 220, 20);
      texts.second = TextAt(rec, 240, 16);
      break;
    case 18:
    case 19:
      // Byte 164 decides which text exists. A value of 8 fills the first text from 8 bytes, 15
      // fills the second from 15 bytes, and any other value leaves both empty.
      if (rec.report[164] == 8) texts.first = TextAt(rec, 165, 8);
      if (rec.report[164] == 15) texts.second = TextAt(rec, 165, 15);
      break;
    case 20:
    case 21:
      texts.first = TextAt(rec, 280, 20);
      // When the number at offset 48 is 3, the second text is 15 bytes at 315. Otherwise it is 16
      // bytes at 300.
      texts.second = QOSNumber(rec, 48) == 3 ? TextAt(rec, 315, 15) : TextAt(rec, 300, 16);
      texts.third = TextAt(rec, 330, 35);
      break;
    default:
      texts.first = TextAt(rec, 284, 20);
      texts.second = TextAt(rec, 304, 16);
      break;
  }
  return texts;
}

void QOSCellValues(const QOSRec& rec, int cell, std::uint32_t values[13]) {
  const CellLayout& layout = LayoutOf(rec, cell);
  // Example for the default layout, cell 3: the start is 44 + 60 * 3 = 224, so position 10 (offset
  // 56) is read at 280.
  const std::size_t start = layout.first + layout.spacing * static_cast<std::size_t>(cell);
  for (int i = 0; i < 13; ++i) {
    values[i] = layout.offsets[i] == kUnused
                    ? 0
                    : QOSNumber(rec, start + static_cast<std::size_t>(layout.offsets[i]));
  }
}
