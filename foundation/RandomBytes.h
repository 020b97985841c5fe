#pragma once
#include <cstdint>

// Fills out[16] with random bytes from the kernel's source (used for the
// initialisation vectors of the ciphers). Returns 0, or -1 when the source
// fails (out is then unspecified).
int GenerateRandom16(std::uint8_t* out);
