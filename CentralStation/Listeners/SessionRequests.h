#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "data/DbId.h"
#include "data/DbStatus.h"
#include "data/SessionRequestRec.h"
#include "platform/Clock.h"

// Session requests: commands waiting in the database for one communicator
// (types 1 to 7, data layout in data/SessionRequestRec.h), answered at its
// next ping or supervision message. Every call goes through the data
// layer's shared QueryMaker and returns its failure value without a call
// while the database is not valid. Safe from any thread.

// The largest text of a type-5 (get code) and a type-6 (configuration)
// request, in bytes; a cut never splits a UTF-8 character.
inline constexpr std::size_t kGetCodeTextMax = 59;
inline constexpr std::size_t kConfigTextMax = 74;

// Stores a new request for the subscriber: types 1, 3, 4 and 7 keep
// `value`; type 2 the 84 `data` bytes (lifetime, then 80 bytes of session
// data beginning with the session number); types 5 and 6 `text` cut to its
// maximum, or the 84 `data` bytes when given. A type 2, 5 or 6 request whose
// data begins with a lifetime other than 0 expires that many seconds after
// `clock`'s local now. Answers the new id; kNotValid while the database is
// not valid, kRefused for a negative subscriber id, kFailed when the save
// failed. `data` (84 bytes) and `text` may be null.
DbResult<DbId> AddSessionRequest(DbId subscriberId, const std::uint8_t mac[6], int type,
                                 std::uint8_t value, const std::uint8_t* data, const char* text,
                                 const platform::Clock& clock = platform::SystemClock());

// What GetSessionRequest hands over of a pending request.
struct PendingSession {
  int type = 0;
  std::uint8_t value = 0;                               // types 1, 3, 4, 7
  std::uint8_t data[SessionRequestRec::kDataSize] = {};  // type 2
  char text[kConfigTextMax + 1] = {};                   // types 5 and 6
};
// Takes the subscriber's oldest pending request (it is delivered now).
// True when one of type 1 to 7 was pending; `pending` is then filled.
bool GetSessionRequest(DbId subscriberId, PendingSession& pending);

// Deletes by request id when it is 0 or more, else every request of the
// MAC and type (type 2: the one with `sessionNumber`). The procedure's
// result; false when the database is not valid.
bool DeleteSessionRequest(const std::uint8_t mac[6], int type, std::uint32_t sessionNumber,
                          DbId requestId);

// Deletes the expired requests (the purge thread). False on a failure.
bool CheckForExpiredSessions();

// The command-queue grid's list of every valid request. SessionRequestListLock
// guards SessionRequestList.
extern std::mutex SessionRequestListLock;
extern std::vector<SessionRequestRec> SessionRequestList;
// Replaces SessionRequestList with the valid requests; false, the list left
// empty, when the database is not valid or the read fails.
bool LoadSessionRequests();
// Empties SessionRequestList and gives back its memory.
void ClearSessionRequests();
