/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked for or
 * be interrupted by a signal.
 */
#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace platform {

bool FillRandom(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
