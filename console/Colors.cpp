/*
 * Converts the system's packed 0x00BBGGRR colour values into QColor, dropping the top byte.
 */
#include "console/Colors.h"

QColor toQColor(std::uint32_t value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}
