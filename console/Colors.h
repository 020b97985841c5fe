#pragma once
#include <cstdint>

#include <QColor>

// The system's colour values are 0x00BBGGRR (the top byte, a palette flag,
// is ignored): red is the low byte, blue the third.
QColor toQColor(std::uint32_t value);

// The console's shared colour set: panels and backgrounds, the main window,
// and the alarm history's background.
inline constexpr std::uint32_t kPanelColor = 0x02AA5500;
inline constexpr std::uint32_t kWindowColor = 0x02C8D0D4;
inline constexpr std::uint32_t kAlarmColor = 0x02AA0000;
inline constexpr std::uint32_t kStatusTextColor = 0xF0CAA6;
