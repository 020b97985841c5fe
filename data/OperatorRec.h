#pragma once
#include <cstddef>
#include <cstdint>

#include "data/DbId.h"

// What the operator procedures read and store.

// Longest operator name and password, in UTF-16 units.
inline constexpr std::size_t kOperatorNameSize = 30;
inline constexpr std::size_t kOperatorPasswordSize = 24;

// One operator as read from the database (cleared before it is filled).
struct OperatorRec {
  DbId operatorId{0};           // from 1; none when negative
  char16_t name[31] = {};       // at most 30 units and a terminator
  std::uint16_t level = 0;      // 0 administrator
};

// The stored password code of an operator as sp_GetOpCode reads it: at most
// kStoredOperatorCodeRoom bytes, zero beyond `length`. The receiver's own
// codes are kOperatorCodeSize bytes (OperatorCode.h).
inline constexpr std::size_t kOperatorCodeSize = 48;
inline constexpr std::size_t kStoredOperatorCodeRoom = 49;
struct StoredOperatorCode {
  unsigned char bytes[kStoredOperatorCodeRoom] = {};
  std::size_t length = 0;  // 0 for a NULL code; more than the room when cut
};
