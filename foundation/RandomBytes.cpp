/*
 * Fills 16 bytes through platform::FillRandom; success gives 0, failure -1.
 */
#include "foundation/RandomBytes.h"

#include "platform/Random.h"

int GenerateRandom16(std::uint8_t* out) { return platform::FillRandom(out, 16) ? 0 : -1; }
