#pragma once
#include <cstdint>
#include <string>

#include <QColor>

#include "data/QOSRec.h"
#include "data/SessionRequestRec.h"

// Cell texts of the command-queue and QOS grids. Free of widgets.

// The action text of a session request's type ("Unknown Command" for a
// type outside 1..7).
std::string RequestActionText(int type);
// The data text: the value byte for types 1 and 4, the FTP/Telnet switches
// for 3, "Session Request Data" for 2, the text (at most the 84 data bytes)
// for 5 to 7, empty otherwise.
std::string RequestDataText(const SessionRequestRec& rec);
// The expiry column: "N/A" when no expiry is set or its time is not valid.
std::u16string RequestExpiryText(const SessionRequestRec& rec);

// A voltage in thousandths: "0.000" for 0, else its digits padded to five
// with a point before the last three (567 gives "00.567").
std::string FormatVoltage(std::uint32_t value);
// A dBm magnitude shown negated: "0" for 0, else "-" and the digits.
std::string FormatLevel(std::uint32_t value);
// The QOS columns that depend on the message type.
std::string MessageTypeText(const QOSSummaryRec& rec);
std::string LineVoltageText(const QOSSummaryRec& rec);
std::string BatteryVoltageText(const QOSSummaryRec& rec);
std::string FiveBarText(const QOSSummaryRec& rec);
std::string QOSTimeText(const QOSSummaryRec& rec);
// The background of a signal cell (its text read as an integer): green for
// -99..-20, red for -150..-105 and 0, none (invalid colour) otherwise.
QColor SignalColour(int value);
