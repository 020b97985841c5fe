#pragma once
#include <cstdint>
#include <vector>

#include "data/DbId.h"
#include "data/DbStatus.h"
#include "data/SharedAlarmRec.h"

class QueryMaker;

// The shared alarms (row states: db/create.sql): alarms held for a delayed
// send, a ping's reply or a partner's match, stored and taken on the
// connection of a QueryMaker (QueryMaker::SharedAlarms()), which must
// outlive this object.
class SharedAlarmCalls {
 public:
  explicit SharedAlarmCalls(QueryMaker& db) : db_(db) {}

  // sp_SaveSharedAlarmNoDupeSQLNow2: a new row from `rec` (its sharedId is
  // not used). Answers the new id; kDuplicate when an unfinished row of the
  // same alarm exists (nothing stored), kFailed on any failure.
  DbResult<DbId> SaveSharedAlarm(SharedAlarmRec rec);
  // sp_GetSharedAlarmMatch: the newest row of the alarm (account as four
  // hexadecimal digits) into `rec`, cleared first. False, `rec` unchanged,
  // without a row or on a failure.
  bool GetMatchingAlarmDB(std::uint16_t city, std::uint16_t csid, const char* account,
                          std::uint32_t sequence, SharedAlarmRec& rec);
  // sp_GetSharedAlarmForPing: takes the next reply waiting for the MAC's
  // ping into `rec`, cleared first. False, `rec` unchanged, without a row or
  // on a failure.
  bool GetNextPingableAlarmDB(const char* macText, SharedAlarmRec& rec);
  // sp_GetNextReadyToSendSharedAlarm: the receiver's delayed rows that are
  // due, each handed out once, appended to `list`. True when at least one
  // row was read.
  bool GetNextReadyToSendSharedAlarm(std::uint16_t city, std::uint16_t csid,
                                     std::vector<SharedAlarmRec>& list);
  // sp_UpdateSharedMessageStatus, or sp_UpdateSharedMessageStatusClose when
  // closeFlag is 1: stores the alarm's flag word. True on success (also for
  // an unknown id).
  bool UpdateSharedMessageStatus(DbId sharedId, std::uint32_t state, int closeFlag);
  // sp_CheckForExpiredSharedMessages: deletes the rows due more than a day
  // ago. False on a failure.
  bool CheckForExpiredSharedMessages();

 private:
  QueryMaker& db_;
};
