#pragma once
#include <cstdint>
#include <ctime>

#include "platform/Clock.h"

// The 6-byte UTC time stamp of the communicator protocol and the day and
// time arithmetic around it. Clock reads go through platform::Clock.

// Byte layout: year - 2000 (low byte), month 1-12, day, hour, minute, second.
constexpr int kTimeStampSize = 6;

// Writes the current UTC time as a time stamp into out[6]; always true.
bool GetTimeStamp(std::uint8_t* out, const platform::Clock& clock = platform::SystemClock());

// True when year, month, day, hour and minute of the stamps are equal and
// the seconds differ by less than `limit` (either way). Stamps in different
// minutes never match, however close the seconds.
bool CheckTimeStamp(const std::uint8_t* a, const std::uint8_t* b, unsigned limit);

// The day number of a date: one less than its astronomical Julian Day Number
// (1 January 2000 gives 2451544). Dates before 15 October 1582 count in the
// Julian calendar. Returns 0 when any argument is 0.
int JulianDayNumber(int month, int day, int year);

// The day number of the current UTC date times 86400 plus the seconds of
// the day, in unsigned 32-bit arithmetic (the product wraps).
std::uint32_t GetUTCTimeSeconds(const platform::Clock& clock = platform::SystemClock());

// The local time `seconds` from now.
platform::LocalTime GetLocalTimeAfter(int seconds,
                                      const platform::Clock& clock = platform::SystemClock());

// The calendar time of local now plus `seconds`, normalised by mktime.
std::time_t GetTimeAfter(int seconds, const platform::Clock& clock = platform::SystemClock());

// Splits seconds into hours, minutes and seconds (all 0 for 0).
void SecondsToHMS(unsigned total, unsigned& hours, unsigned& minutes, unsigned& seconds);
