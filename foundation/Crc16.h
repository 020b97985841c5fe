#pragma once
#include <cstddef>
#include <cstdint>

// The CRC-16 of the communicator protocol, the proxy frames and the status
// link: polynomial 0x8005, bits taken most significant first, initial value
// 0, no reflection and no final XOR ("123456789" gives 0xFEE8). `data` must
// hold `length` bytes; zero bytes give 0. Every caller passes at most 1500
// bytes; longer inputs are computed the same way.
std::uint16_t CalcCRC16(const std::uint8_t* data, std::size_t length);
