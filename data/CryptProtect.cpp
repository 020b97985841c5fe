/*
 * Wraps platform::MachineProtect for fixed caller buffers. Results are copied out only when they
 * fit, and entropy text is passed with its terminating zero.
 */
#include "data/CryptProtect.h"

#include <cstring>
#include <string>

#include "platform/MachineProtect.h"

namespace {
constexpr char kDescription[] = "This is a description";

// Null entropy gives an empty view, so no entropy is used.
std::string_view EntropyBytes(const char* entropy) {
  return entropy ? std::string_view(entropy, std::strlen(entropy) + 1) : std::string_view();
}
}  // namespace

bool CryptProtect::Protect(const void* data, std::size_t length, void* out, std::size_t capacity,
                           std::size_t& outLength, const char* entropy) {
  platform::MachineProtect protect;
  std::string blob;
  if (!protect.Protect(std::string_view(static_cast<const char*>(data), length),
                       entropy ? kDescription : "", EntropyBytes(entropy), blob)) {
    return false;
  }
  if (blob.size() > capacity) return false;
  std::memcpy(out, blob.data(), blob.size());
  outLength = blob.size();
  return true;
}

bool CryptProtect::Unprotect(const void* data, std::size_t dataLength, void* out,
                             std::size_t& length, const char* entropy) {
  platform::MachineProtect protect;
  std::string plain;
  if (!protect.Unprotect(std::string_view(static_cast<const char*>(data), dataLength),
                         EntropyBytes(entropy), plain, nullptr)) {
    return false;
  }
  // Strictly smaller: a result of exactly `length` bytes is refused, and an empty result counts as
  // a failure.
  bool fits = !plain.empty() && plain.size() < length;
  if (fits) {
    std::memcpy(out, plain.data(), plain.size());
    length = plain.size();
  }
  // The plain copy is wiped before it is freed, whether or not it fitted.
  std::fill(plain.begin(), plain.end(), '\0');
  return fits;
}
