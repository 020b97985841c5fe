/*
 * Gives the queue sheets copies of the session-request and QOS lists. Each read first asks the
 * database layer to refill its shared global list, then copies that list under its mutex. Callers
 * therefore never hold a reference into shared state.
 */
#include "console/Sheets/QueuePorts.h"

#include <mutex>

#include "CentralStation/Listeners/SessionRequests.h"
#include "data/PData.h"

bool DatabaseQueues::LoadSessionRequests(std::vector<SessionRequestRec>& out) {
  // The reload runs before the lock is taken. If the reload fails, the caller's vector is not
  // touched.
  if (!::LoadSessionRequests()) return false;
  std::lock_guard<std::mutex> lock(SessionRequestListLock);
  out = SessionRequestList;
  return true;
}

bool DatabaseQueues::DeleteSessionRequest(DbId requestId) {
  const std::uint8_t noMac[6] = {};
  // An unset id returns false without calling the database.
  return requestId.IsSet() && ::DeleteSessionRequest(noMac, 0, 0, requestId);
}

bool DatabaseQueues::GetQOSSummary(const char* macText, std::uint16_t city, std::uint16_t cs,
                                   const char* account, std::vector<QOSSummaryRec>& out) {
  if (!PData::GetQOSSummary(DbId::None(), macText, city, cs, account)) return false;
  std::lock_guard<std::mutex> lock(PData::QOSSummaryListLock);
  out = PData::QOSSummaryList;
  return true;
}
