/*
 * Writes and reads the 18-byte frame header; parsing finds the ':' and reads the length at a fixed
 * distance from it.
 */
#include "CommonSVCMonComm/StatusLinkFrame.h"

#include <cstdio>
#include <cstring>

namespace {
// ':' plus "LEN=" is five characters; with a 9-character tag the digits sit at bytes 14 to 16 and
// ',' at byte 17.
constexpr std::size_t kLengthOffsetFromColon = 5;
constexpr std::size_t kLengthDigits = 3;
}  // namespace

std::string FormatFrameHeader(const char* tag, int payloadLength) {
  if (payloadLength < 1 || payloadLength > kMaxFramePayload) return "";
  char header[kFrameHeaderSize + 1];
  // %3d pads to three places, so 42 becomes " 42".
  std::snprintf(header, sizeof header, "%.9s:LEN=%3d,", tag, payloadLength);
  return header;
}

int ParseFrameHeader(std::string_view received, const char* tag) {
  const std::string_view head = received.substr(0, kFrameHeaderSize);
  const std::size_t colon = head.find(':');
  if (colon == std::string_view::npos) return 0;
  if (tag != nullptr && head.substr(0, colon) != tag) return 0;
  const std::size_t start = colon + kLengthOffsetFromColon;
  if (start + kLengthDigits > head.size()) return 0;
  std::string_view digits = head.substr(start, kLengthDigits);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  int length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    length = length * 10 + (c - '0');
  }
  return length;
}
