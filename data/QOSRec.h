#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/DbId.h"
#include "data/DbTime.h"

// One quality-of-service report as the communicator protocol hands it over
// (value-initialise first). Numbers in the report data are 32-bit
// little-endian, as the communicator sends them.
struct QOSRec {
  static constexpr std::size_t kReportSize = 512;
  DbId subscriberId = DbId::None();
  char macText[13] = {};
  std::uint8_t header[12] = {};  // body header: type, city (2-3), CSID (4-5), account (6-7), ...
  SystemTime receiveTime;         // local
  std::uint16_t qosType = 0;      // selects the layout of the report data
  std::int32_t messageKind = 0;
  std::uint8_t report[kReportSize] = {};
};

// One row of the QOS summary (value-initialise first). The voltages count
// thousandths; the three signal values are dBm magnitudes; the radio
// technology is 0 2G, 1 3G, 3 CDMA, 4 LTE.
struct QOSSummaryRec {
  DbId subscriberId{0};
  char macText[13] = {};
  std::uint32_t lineVoltage = 0;
  std::uint32_t batteryVoltage = 0;
  std::uint32_t receiverLevel = 0;
  std::uint32_t minSignal = 0;
  std::uint32_t maxSignal = 0;
  SystemTime time;  // the report's receive time, milliseconds 0
  std::uint32_t messageType = 0;  // the report's QOS type
  std::uint32_t fiveBars = 0;
  std::uint32_t radioTechnology = 0;
};

// The layout of a report by its QOS type (types not named take the
// default). All offsets stay inside the report data.
// The number of cells: 1 for 2, 8, 18, 20; 3 for 19, 21; else 4.
int QOSCellCount(std::uint16_t qosType);
// The bytes of report data stored with the header: 255, 189, 365 or 328.
std::size_t QOSDataLength(std::uint16_t qosType);
// The three texts (first at most 20 characters, second 16, third 35), each
// up to its first NUL; an absent text is empty.
struct QOSTexts {
  std::string first, second, third;
};
QOSTexts QOSReportTexts(const QOSRec& rec);
// The 13 numbers of cell `cell` (below QOSCellCount) in parameter order; an
// unused position gives 0.
void QOSCellValues(const QOSRec& rec, int cell, std::uint32_t values[13]);
// A 32-bit little-endian number at `offset` (at most kReportSize - 4).
std::uint32_t QOSNumber(const QOSRec& rec, std::size_t offset);
