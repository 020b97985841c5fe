/*
 * Turns two hour bytes, minutes and seconds into seconds; four 0xFF bytes mean 0.
 */
#include "data/DbRecords.h"

std::int32_t SupervisionTimeToSeconds(const std::uint8_t time[4]) {
  if (time[0] == 0xFF && time[1] == 0xFF && time[2] == 0xFF && time[3] == 0xFF) return 0;
  std::int32_t hours = (time[0] << 8) | time[1];
  return hours * 3600 + time[2] * 60 + time[3];
}
