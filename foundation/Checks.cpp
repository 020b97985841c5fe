/*
 * Small stateless validators for ranges, ports and IPv4 texts. The address checks combine a
 * character scan with the socket library's parsers.
 */
#include "foundation/Checks.h"

#include <arpa/inet.h>
#include <cstring>

int RangeOrDefault(int value, int low, int high, int fallback) {
  return (value >= low && value <= high) ? value : fallback;
}

int AbsValue(int value) {
  // Negating in unsigned arithmetic is defined for INT_MIN as well.
  const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                       : static_cast<unsigned>(value);
  return static_cast<int>(magnitude);
}

bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

bool IsAnyAddress(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1) == "0.0.0.0";
}

bool IsValidIPAddress(const char* text) {
  if (text == nullptr) return false;
  if (std::strncmp(text, "localhost", 9) == 0 || std::strncmp(text, "loopback", 8) == 0) {
    return true;
  }
  const std::size_t length = std::strlen(text);
  if (length < 7 || length > 15) return false;
  int dots = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '.') {
      ++dots;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  // Requiring three dots rules out the short forms inet_addr also accepts, such as "127.1.1" (7
  // characters, two dots).
  return dots == 3 && ::inet_addr(text) != INADDR_NONE;
}

bool SplitIPAddress(std::string_view text, std::string& part1, std::string& part2,
                    std::string& part3, std::string& part4) {
  std::string* parts[] = {&part1, &part2, &part3, &part4};
  for (std::string* part : parts) part->clear();
  // Below 7 characters no "a.b.c.d" fits, and all parts stay empty.
  if (text.size() < 7) return false;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      // Earlier parts may already be assigned when a later dot is missing, so all four are cleared
      // again.
      for (std::string* part : parts) part->clear();
      return false;
    }
    parts[i]->assign(text.substr(start, dot - start));
    start = dot + 1;
  }
  // The rest may hold further dots: "1.2.3.4.5" gives part4 "4.5".
  part4.assign(text.substr(start));
  return true;
}
