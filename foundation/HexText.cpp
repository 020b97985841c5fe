/*
 * Converts between bytes and hexadecimal text: MACs as 12 lower-case digits, byte runs as
 * upper-case digits, and hex pairs back into bytes, a MAC or a 16-bit word. Every parser goes
 * through PairValue, which gives -1 when either of the two characters is not a hex digit.
 */
#include "foundation/HexText.h"

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the two hex digits at text[0..1], or -1.
int PairValue(std::string_view text) {
  // Callers must pass at least two characters; no length is checked here.
  const int high = HexValue(text[0]);
  const int low = HexValue(text[1]);
  return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

}  // namespace

void MACToText(const std::uint8_t* mac, char (&out)[13]) {
  for (int i = 0; i < 6; ++i) {
    out[2 * i] = kLowerDigits[mac[i] >> 4];
    out[2 * i + 1] = kLowerDigits[mac[i] & 0x0F];
  }
  out[12] = '\0';
}

std::size_t BytesToHexText(const std::uint8_t* bytes, std::size_t n, char* out,
                           std::size_t outSize) {
  if (outSize == 0) return 0;
  // One character is kept for the terminator: with outSize 7 at most 3 bytes fit, and outSize 1
  // writes only the terminator and returns 0.
  const std::size_t count = n < (outSize - 1) / 2 ? n : (outSize - 1) / 2;
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kUpperDigits[bytes[i] >> 4];
    out[2 * i + 1] = kUpperDigits[bytes[i] & 0x0F];
  }
  out[2 * count] = '\0';
  return count;
}

int HexTextToBytes(std::string_view hex, std::uint8_t* out, std::size_t outSize) {
  const std::size_t pairs = hex.size() / 2;
  std::size_t i = 0;
  // Stops at the smaller of the pair count and outSize: "0A1B2" with outSize 1 writes one byte and
  // returns 1.
  for (; i < pairs && i < outSize; ++i) {
    const int value = PairValue(hex.substr(2 * i, 2));
    if (value < 0) return -1;
    out[i] = static_cast<std::uint8_t>(value);
  }
  return static_cast<int>(i);
}

bool MACTextToBytes(std::string_view text, std::uint8_t* mac) {
  if (text.size() < 12) return false;
  // Parsed into a local array first so that a bad digit leaves mac untouched.
  std::uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) {
    const int value = PairValue(text.substr(2 * i, 2));
    if (value < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  for (int i = 0; i < 6; ++i) mac[i] = bytes[i];
  return true;
}

bool HexTextToWord(std::string_view text, std::int32_t& out) {
  if (text.size() < 4) return false;
  const int high = PairValue(text.substr(0, 2));
  const int low = PairValue(text.substr(2, 2));
  if (high < 0 || low < 0) return false;
  out = high * 256 + low;
  return true;
}
