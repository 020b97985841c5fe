#pragma once
#include <cstddef>

namespace platform {

// Fills buffer[size] from the kernel's random source (getrandom). Returns
// false, leaving the buffer unspecified, when the source fails.
bool FillRandom(void* buffer, std::size_t size);

}  // namespace platform
