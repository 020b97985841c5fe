#pragma once
#include <cstdint>
#include <vector>

#include "data/CheckInBatch.h"
#include "data/DbId.h"

class QueryMaker;

// A communicator's check-in (its last heard time, address and version, and
// whether it ends a comm fail), recorded on the connection of a QueryMaker
// (QueryMaker::CheckIns()), which must outlive this object.
class CheckInCalls {
 public:
  explicit CheckInCalls(QueryMaker& db) : db_(db) {}

  // A check-in by id: `restoreCode` gets 1 when it ends a comm fail, 0
  // otherwise, -1 (0xFFFF) for an unknown id.
  bool UpdateLastHeardCheckRestoreSubId(DbId id, const char* ipText, const char* versionText,
                                        std::int16_t& restoreCode, const char16_t* statusText,
                                        std::uint32_t valueA, std::uint32_t valueB);
  // sp_RecordCheckIns: the check-ins of `batch` as UpdateLastHeardCheckRestoreSubId
  // records them with no status text and both values 0, in one call; each
  // gets its restore code (-1 when none came back). False when the call
  // failed (then none of them is recorded).
  bool RecordCheckIns(std::vector<CheckInBatch::CheckIn>& batch);
  // A check-in by MAC; `restoreCode` is -1 unless a row came back.
  bool UpdateLastHeardCheckRestoreMAC(const char* macText, const char* ipText,
                                      const char* versionText, int& restoreCode,
                                      const char16_t* statusText, std::uint16_t city,
                                      std::uint16_t csid, const char* account,
                                      std::uint32_t value);

 private:
  QueryMaker& db_;
};
