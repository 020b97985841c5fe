#pragma once
#include <cstddef>

// Protection of small secrets for this machine (platform::MachineProtect),
// as the connection parameters ("PARAMDB") and the built-in operator's
// password are stored. A helper without data, made for each use.
class CryptProtect {
 public:
  // Protects data[length] into out[capacity], with the description "This is
  // a description" and `entropy` (the text and its terminating zero) when
  // `entropy` is not null, neither when it is. True, with outLength set, when
  // it worked and the result fits; false otherwise (out is then unchanged).
  bool Protect(const void* data, std::size_t length, void* out, std::size_t capacity,
               std::size_t& outLength, const char* entropy);

  // Reverses Protect with the same entropy. The result is copied and
  // `length` (the room of out on entry) set to its size only when it is not
  // empty and smaller than the room; otherwise, or on any failure (wrong
  // key, entropy or a changed blob), returns false with out and length
  // unchanged.
  bool Unprotect(const void* data, std::size_t dataLength, void* out, std::size_t& length,
                 const char* entropy);
};
