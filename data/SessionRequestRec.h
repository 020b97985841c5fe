#pragma once
#include <cstddef>
#include <cstdint>

#include "data/DbId.h"
#include "data/DbTime.h"

// One session request: a command waiting in the database for one
// communicator until its next ping or supervision message (the request
// states are the table in db/create.sql). Value-initialise before a fill.
//
// Data by type: types 1, 3, 4 and 7 the value byte at 0; type 2 the
// lifetime in seconds (little-endian int32) and 80 bytes of session data
// that begin with the session number (little-endian int32); types 5 and 6 a
// terminated text of at most 59 or 74 characters.
struct SessionRequestRec {
  static constexpr std::size_t kDataSize = 84;
  std::uint8_t state = 0;  // 0 when made
  std::uint8_t mac[6] = {};
  std::int16_t type = 0;   // 1 to 7
  std::uint8_t data[kDataSize] = {};
  std::int16_t expirySet = 0;  // 1 when expiryTime holds the expiry
  SystemTime expiryTime;       // local time; year 0 when none
  DbId requestId = DbId::None();
  DbId subscriberId = DbId::None();
};
