#pragma once

namespace platform {

// Sets both speeds of the terminal `fd` to `baud` bits per second as a custom
// rate (the kernel's termios2 with BOTHER), leaving every other setting as it
// is. Returns false (errno set) when the device refuses it. Kept apart from
// SerialPort.cpp because the kernel's termios header cannot share a
// translation unit with the C library's <termios.h>.
bool SetCustomSerialSpeed(int fd, int baud);

// The output speed of the terminal `fd` in bits per second, as the kernel
// holds it, or -1 (errno set) when it cannot be read.
int SerialOutputSpeed(int fd);

}  // namespace platform
