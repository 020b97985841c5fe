#pragma once
#include <cstdint>
#include <vector>

#include "data/DbId.h"
#include "data/DbStatus.h"
#include "data/SessionRequestRec.h"
#include "platform/Clock.h"

class QueryMaker;

// The session requests waiting for their communicators (states:
// db/create.sql), stored and taken on the connection of a QueryMaker
// (QueryMaker::Sessions()), which must outlive this object; `clock` stamps
// a new request.
class SessionCalls {
 public:
  SessionCalls(QueryMaker& db, const platform::Clock& clock) : db_(db), clock_(clock) {}

  // sp_SaveSessionRequest: `rec` (its requestId is not used) with `extra`
  // (the session number of a type-2 request, else 0), stamped with local
  // now; an expiry time of year 0 is stored as none. Answers the new id;
  // kFailed when the call failed or gave no id.
  DbResult<DbId> SaveSessionRequest(const SessionRequestRec& rec, std::uint32_t extra);
  // sp_getsessionRequest: takes the subscriber's oldest pending request
  // into `rec`, cleared first, and answers its id; kNotFound without a row
  // (or a row without an id), kFailed when the call failed, `rec` then
  // unchanged.
  DbResult<DbId> GetSessionRequest(DbId subscriberId, SessionRequestRec& rec);
  // sp_GetAllValidSessionRequests: every request that has not expired,
  // appended to `list`. False, `list` unchanged, on a failure.
  bool GetAllValidSessionRequests(std::vector<SessionRequestRec>& list);
  // sp_DeleteSessionRequest: by id when requestId is above 0, else every
  // request of the MAC text and type (type 2: the one of session number
  // `extra`). True on success, also when nothing matched.
  bool DeleteSessionRequest(DbId requestId, const char* macText, std::int16_t type,
                            std::uint32_t extra);
  // sp_CheckForExpiredSessions: deletes the expired requests. False on a
  // failure.
  bool CheckForExpiredSessions();

 private:
  QueryMaker& db_;
  const platform::Clock& clock_;
};
