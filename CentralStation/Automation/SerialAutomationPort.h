#pragma once
#include <cstddef>
#include <memory>

#include "platform/Event.h"

// The serial automation port as the dispatcher uses it: one process-wide
// TSIOCommPort behind a port lock, so opening, closing (a baud change),
// writing and reading never race. None of these may be called from the
// port's own reader or writer thread.
//
// Hand-over to the dispatcher: the reader sets the receive event passed to
// OpenSerialPort after each burst of received bytes; the dispatcher then
// resets the event and calls ReadSerialReply (resetting first means bytes
// that arrive in between set it again).

// Baud rates outside kSerialMinBaud..kSerialMaxBaud are opened at
// kSerialFallbackBaud.
constexpr int kSerialMinBaud = 110;
constexpr int kSerialMaxBaud = 256000;
constexpr int kSerialFallbackBaud = 600;

// Results of WriteSerialPort.
constexpr int kSerialWriteNoPort = -3;
constexpr int kSerialWriteNotOpen = 2;
constexpr int kSerialWriteFailed = -1;

// Size of ReadSerialReply's output: three characters and the NUL.
constexpr std::size_t kSerialReplySize = 4;

// Opens COM port `comPort` (closing a port opened before) at `baud`, clamped
// as above, with `rxEvent` as the receive event (shared with the port's
// reader, which a close may leave running). Returns 0, or kStartSerialPort (2003) when
// the port cannot be opened (the reason is shown as a timed message), in
// which case no port is kept.
int OpenSerialPort(int baud, int comPort, std::shared_ptr<platform::Event> rxEvent);

// Closes the port and frees it; unsent bytes are dropped. Does nothing when
// there is none.
void CloseSerialPort();

// Hands `length` bytes to the port's writer behind any not yet sent.
// Returns 0 when handed over, kSerialWriteNoPort when there is no port,
// kSerialWriteNotOpen when it is not open, and kSerialWriteFailed (after
// the timed message "Unable to write to serial port") when the writer
// refuses them: more than 256 bytes, or more than 2048 waiting. Errors of
// the device itself are traced by the writer; the automation's missing
// acknowledgement covers them.
int WriteSerialPort(const char* bytes, std::size_t length);

// Takes everything the port received and copies at most its first three
// bytes, NUL-terminated, into `out`; the rest is discarded. Leaves `out`
// untouched when nothing was received or there is no open port.
void ReadSerialReply(char (&out)[kSerialReplySize]);
