/*
 * Stores, fetches and deletes a communicator's session requests through the shared QueryMaker's
 * session calls, failing at once when ValidQueryMaker yields null. AddSessionRequest packs each
 * type's payload into a SessionRequestRec's data bytes and, when those bytes begin with a non-zero
 * lifetime, turns it into a local expiry time. GetSessionRequest unpacks that same layout into a
 * PendingSession. SessionRequestList is a process-wide cache that LoadSessionRequests and
 * ClearSessionRequests change only under SessionRequestListLock.
 */
#include "CentralStation/Listeners/SessionRequests.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "data/PData.h"
#include "data/QueryMaker.h"
#include "data/SessionCalls.h"
#include "foundation/HexText.h"
#include "foundation/TextBounds.h"
#include "foundation/TimeStamp.h"

std::mutex SessionRequestListLock;
std::vector<SessionRequestRec> SessionRequestList;

namespace {

// Null when there is no QueryMaker or the database is flagged invalid; every public call tests
// this before any query.
std::shared_ptr<QueryMaker> ValidQueryMaker() {
  std::shared_ptr<QueryMaker> qm = PData::GetQueryMaker();
  if (!qm || !QueryMaker::getDBValid()) return nullptr;
  return qm;
}

// Little-endian: bytes 3C 00 00 00 give 60.
std::uint32_t ReadLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The types whose whole payload is the one value byte in data[0].
bool CarriesValue(int type) { return type == 1 || type == 3 || type == 4 || type == 7; }

}  // namespace

DbResult<DbId> AddSessionRequest(DbId subscriberId, const std::uint8_t mac[6], int type,
                                 std::uint8_t value, const std::uint8_t* data, const char* text,
                                 const platform::Clock& clock) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  // A subscriber id that holds no value is refused before anything is saved.
  if (subscriberId.IsNone()) return DbStatus::kRefused;
  SessionRequestRec rec;
  rec.state = 0;
  std::memcpy(rec.mac, mac, sizeof rec.mac);
  rec.type = static_cast<std::int16_t>(type);
  rec.subscriberId = subscriberId;

  std::uint32_t sessionNumber = 0;
  bool lifetimeGiven = false;
  if (CarriesValue(type)) {
    rec.data[0] = value;
  } else if (type == 2 && data != nullptr) {
    std::memcpy(rec.data, data, sizeof rec.data);
    // The session number sits in data bytes 4 to 7, after the 4-byte lifetime, and is passed to
    // the save separately.
    sessionNumber = ReadLE32(rec.data + 4);
    lifetimeGiven = true;
  } else if (type == 5 || type == 6) {
    // For types 5 and 6, given data wins over the text.
    if (data != nullptr) {
      std::memcpy(rec.data, data, sizeof rec.data);
      lifetimeGiven = true;
    } else if (text != nullptr) {
      // A text alone has no lifetime: its first bytes are characters.
      const std::size_t limit = type == 5 ? kGetCodeTextMax : kConfigTextMax;
      // The size passed is the limit plus the terminator, so a type 5 text keeps at most 59 bytes
      // and a type 6 text at most 74.
      CopyBounded(reinterpret_cast<char*>(rec.data), limit + 1, text);
    }
  }
  // Only data copied whole carries a lifetime; value-only and text-only requests get 0 and never
  // expire.
  const std::uint32_t lifetime = lifetimeGiven ? ReadLE32(rec.data) : 0;
  if (lifetime != 0) {
    // The clamp keeps the int positive: a lifetime of 0xFFFFFFFF becomes 2147483647 seconds.
    const int seconds = static_cast<int>(
        std::min<std::uint32_t>(lifetime, std::numeric_limits<std::int32_t>::max()));
    const platform::LocalTime at = GetLocalTimeAfter(seconds, clock);
    rec.expirySet = 1;
    // The third and the last fields are written as 0.
    rec.expiryTime = SystemTime{static_cast<std::uint16_t>(at.year),
                                static_cast<std::uint16_t>(at.month), 0,
                                static_cast<std::uint16_t>(at.day),
                                static_cast<std::uint16_t>(at.hour),
                                static_cast<std::uint16_t>(at.minute),
                                static_cast<std::uint16_t>(at.second), 0};
  }
  // The session number is 0 for every type but 2.
  return qm->Sessions().SaveSessionRequest(rec, sessionNumber);
}

bool GetSessionRequest(DbId subscriberId, PendingSession& pending) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  SessionRequestRec rec;
  if (!qm->Sessions().GetSessionRequest(subscriberId, rec).Ok()) return false;
  // A stored type outside 1 to 7 reports nothing pending and leaves `pending` as it was.
  if (rec.type < 1 || rec.type > 7) return false;
  // Resets every field, so nothing from an earlier call is left in the parts this type does not
  // fill.
  pending = PendingSession{};
  pending.type = rec.type;
  if (CarriesValue(rec.type)) {
    pending.value = rec.data[0];
  } else if (rec.type == 2) {
    std::memcpy(pending.data, rec.data, sizeof pending.data);
  } else {
    // Only types 5 and 6 reach here; their text may fill every data byte without a terminator,
    // hence the strnlen bound.
    const char* stored = reinterpret_cast<const char*>(rec.data);
    CopyBounded(pending.text, sizeof pending.text,
                std::string_view(stored, strnlen(stored, sizeof rec.data)));
  }
  return true;
}

bool DeleteSessionRequest(const std::uint8_t mac[6], int type, std::uint32_t sessionNumber,
                          DbId requestId) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  // A set request id deletes that one request; the MAC, type and session number are not used.
  if (requestId.IsSet()) return qm->Sessions().DeleteSessionRequest(requestId, "", 0, 0);
  char macText[13] = {};
  if (mac != nullptr) MACToText(mac, macText);
  // The session number narrows the delete only for type 2.
  return qm->Sessions().DeleteSessionRequest(DbId(0), macText, static_cast<std::int16_t>(type),
                                             type == 2 ? sessionNumber : 0);
}

bool CheckForExpiredSessions() {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  // False both while the database is not valid and when the purge fails.
  return qm && qm->Sessions().CheckForExpiredSessions();
}

bool LoadSessionRequests() {
  // The lock is held across the clear and the read, so no reader sees a half-filled list.
  std::lock_guard<std::mutex> lock(SessionRequestListLock);
  SessionRequestList.clear();
  // The list is emptied before the validity check, so an invalid database leaves it empty.
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm && qm->Sessions().GetAllValidSessionRequests(SessionRequestList);
}

void ClearSessionRequests() {
  std::lock_guard<std::mutex> lock(SessionRequestListLock);
  SessionRequestList.clear();
  SessionRequestList.shrink_to_fit();
}
