/*
 * Gives the engine and console one entry point to the database: a single QueryMaker is made lazily
 * under gQueryMakerLock, and each call takes it through ValidQueryMaker and returns its failure
 * value when the database-valid flag is false. Page reads fill SubscriberList and QOSSummaryList
 * under their locks. Subscriber look-ups first ask the in-memory SubscriberSync table, and each
 * subscriber or site write then tells that table which row changed, or asks it to read everything
 * again. Check-ins either block on a shared CheckInBatch or are queued on a DeferredCheckIns
 * thread. Both of those objects and the table are swapped out under their lock and then ended
 * outside it.
 */
#include "data/PData.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "data/CheckInCalls.h"
#include "data/DataOptions.h"
#include "data/DeferredCheckIns.h"
#include "data/PageCalls.h"
#include "data/QOSCalls.h"
#include "data/QueryMaker.h"
#include "data/SharedAlarmCalls.h"
#include "data/SiteCalls.h"
#include "data/SubscriberCalls.h"
#include "data/SubscriberChangeCalls.h"
#include "data/SubscriberSync.h"
#include "foundation/HexText.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"
#include "platform/Paths.h"

namespace PData {

// Recursive because RefreshSubscriberPage holds it while it calls GetSubscriberPage, which takes
// it again on the same thread.
std::recursive_mutex SubscriberListLock;
std::vector<SubscriberRec> SubscriberList;
std::mutex SubscriberDisplayLock;
std::vector<Subscriber> SubscriberDisplayList;
std::mutex QOSSummaryListLock;
std::vector<QOSSummaryRec> QOSSummaryList;

namespace {

std::mutex gQueryMakerLock;  // guards gQueryMaker
std::shared_ptr<QueryMaker> gQueryMaker;

std::mutex SubscriberTableLock;  // guards SubscriberTableList (the pointer; the table locks itself)
std::shared_ptr<SubscriberSync> SubscriberTableList;

// Copies the pointer under the lock, so the caller keeps the table alive for its whole use even if
// FreeSubscriberTable swaps it out at the same moment.
std::shared_ptr<SubscriberSync> CurrentSubscriberTable() {
  std::lock_guard<std::mutex> lock(SubscriberTableLock);
  return SubscriberTableList;
}

// The QueryMaker to use when the database is valid, else null.
std::shared_ptr<QueryMaker> ValidQueryMaker() {
  // GetQueryMaker makes a QueryMaker even while the database is not valid; only the flag check
  // here turns that into null for the callers.
  std::shared_ptr<QueryMaker> qm = GetQueryMaker();
  if (!qm || !QueryMaker::getDBValid()) return nullptr;
  return qm;
}

// Check-ins of the listeners' workers: up to 64 a call, at most 4 calls at a
// time.
constexpr std::size_t kCheckInBatchSize = 64;
constexpr int kCheckInWriters = 4;

// Null texts become empty strings, so no batched row ever carries a null pointer.
CheckInBatch::CheckIn CheckInOf(DbId id, const char* ipText, const char* versionText) {
  return {id, ipText ? ipText : "", versionText ? versionText : ""};
}

// The writer shared by CheckInBatch and DeferredCheckIns. It checks validity again when the rows
// are written, because the flag may have changed since the check-in was queued; it returns false
// and writes nothing when the database is not valid.
bool WriteCheckIns(std::vector<CheckInBatch::CheckIn>& rows) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm && qm->CheckIns().RecordCheckIns(rows);
}

CheckInBatch& CheckIns() {
  // A function-local static, built once even when several threads arrive first together; its batch
  // size and writer count are fixed at that first call.
  static CheckInBatch batch(WriteCheckIns, kCheckInBatchSize, kCheckInWriters);
  return batch;
}

std::mutex DeferredCheckInsLock;  // guards DeferredCheckInList (the pointer)
std::shared_ptr<DeferredCheckIns> DeferredCheckInList;

}  // namespace

// Because it makes one whenever none is held, any call after DeleteQueryMaker builds a fresh
// QueryMaker rather than returning null.
std::shared_ptr<QueryMaker> GetQueryMaker() {
  std::lock_guard<std::mutex> lock(gQueryMakerLock);
  if (!gQueryMaker) gQueryMaker = std::make_shared<QueryMaker>();
  return gQueryMaker;
}

void DeleteQueryMaker() {
  std::lock_guard<std::mutex> lock(gQueryMakerLock);
  // Drops only the shared reference; callers already holding a copy finish their call on the old
  // QueryMaker, which is destroyed when the last copy goes.
  gQueryMaker.reset();
}

// On the two early failures `connected` is left as the caller set it; only a completed test writes
// 1 or 0.
bool TestConnect(int& connected) {
  std::shared_ptr<QueryMaker> qm = GetQueryMaker();
  if (!qm) {
    TracePrintf(0, "PData: TestConnect DB is NULL");
    return false;
  }
  if (!QueryMaker::getDBValid()) {
    TracePrintf(0, "PData: TestConnect getDBValid false");
    return false;
  }
  bool passed = qm->TestConnect();
  connected = passed ? 1 : 0;
  TracePrintf(0, passed ? "PData: TestConnect OK" : "PData: TestConnect Fail");
  return passed;
}

// `out` is filled from the server entry whatever the valid flag says, and that flag alone decides
// the return. Kind 8 has no case and yields "?".
bool GetDBInfoText(std::u16string& out, int index, int kind) {
  std::shared_ptr<QueryMaker> qm = GetQueryMaker();
  if (!qm) {
    out = u"?";
    return false;
  }
  ServerInfo info = qm->GetServerEntry(index);
  char text[64];
  switch (kind) {
    case 0: out = info.serverName; break;
    case 1: out = info.driver; break;
    case 2: out = info.dataSource; break;
    case 3: out = info.dbms; break;
    case 4: out = info.odbcVersion; break;
    case 5: out = info.infoLoaded ? u"OK" : u"FAIL"; break;
    case 6: out = info.failoverPartner; break;
    case 7:
      // "%.30s" caps the version text at 30 characters, well inside the 64-byte buffer.
      std::snprintf(text, sizeof text, "%.30s", info.version.version);
      out = ToUtf16(text);
      break;
    case 9: {
      const SystemTime& t = info.version.time;
      // Each time field is zero-padded to two digits and the year to four, with a space at each
      // end: 21 characters for in-range values.
      std::snprintf(text, sizeof text, " %02d:%02d:%02d %02d/%02d/%04d ", t.hour, t.minute, t.second,
                    t.month, t.day, t.year);
      out = ToUtf16(text);
      break;
    }
    default: out = u"?"; break;
  }
  return QueryMaker::getDBValid();
}

bool GetSubscriberPage(std::int16_t page, std::int16_t pageSize, std::int16_t sortOrder,
                       std::int16_t listKind, std::uint16_t city, std::uint16_t csid,
                       int enterpriseMode) {
  std::lock_guard<std::recursive_mutex> lock(SubscriberListLock);
  // Cleared first so that an invalid database or a failed read leaves the list empty; the row
  // count the read reports is discarded.
  SubscriberList.clear();
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  int count = 0;
  bool ok = qm && qm->Pages().GetAllSubscribersRange(SubscriberList, page, pageSize, sortOrder,
                                                     listKind, city, csid, enterpriseMode, count);
  // Cleared again because the read may have appended rows before it failed.
  if (!ok) SubscriberList.clear();
  return ok;
}

bool RefreshSubscriberPage(std::int16_t listKind, std::int16_t sortOrder, std::int16_t pageSize,
                           std::int16_t page, std::uint16_t city, std::uint16_t csid,
                           int enterpriseMode) {
  // Holding the lock across both steps keeps another thread from replacing SubscriberList between
  // the read and the display rebuild.
  std::lock_guard<std::recursive_mutex> lock(SubscriberListLock);
  bool ok = GetSubscriberPage(page, pageSize, sortOrder, listKind, city, csid, enterpriseMode);
  if (ok) BuildSubscriberDisplayList();
  return ok;
}

bool FindSubscriberPageByMAC(const char* macText, std::int16_t sortOrder, std::int16_t pageSize,
                             std::int16_t& page, std::uint16_t city, std::uint16_t csid,
                             std::int16_t listKind) {
  // Checked before the lock is taken, so in direct mode neither list is touched.
  if (GetDataOptions().directMode != 0) return false;
  std::lock_guard<std::recursive_mutex> lock(SubscriberListLock);
  // Unlike the direct-mode exit, an invalid database or a failed search leaves the list empty.
  SubscriberList.clear();
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  bool ok = qm && qm->Pages().GetSubscriberPageByMACDB(SubscriberList, macText, sortOrder, page,
                                                       pageSize, city, csid, listKind);
  if (!ok) {
    SubscriberList.clear();
    return false;
  }
  // Runs while SubscriberListLock is held, keeping the order the header sets: the list lock first,
  // then the display lock.
  BuildSubscriberDisplayList();
  return true;
}

bool FindSubscriberPageByAccount(std::uint16_t searchCity, std::uint16_t searchCsid,
                                 const char* account, std::int16_t sortOrder,
                                 std::int16_t pageSize, std::int16_t& page, std::int16_t listKind) {
  if (GetDataOptions().directMode != 0) return false;
  std::lock_guard<std::recursive_mutex> lock(SubscriberListLock);
  SubscriberList.clear();
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  bool ok =
      qm && qm->Pages().GetSubscriberPageByAccountDB(SubscriberList, searchCity, searchCsid,
                                                     account, pageSize, page, sortOrder, listKind);
  if (!ok) {
    SubscriberList.clear();
    return false;
  }
  BuildSubscriberDisplayList();
  return true;
}

void FreeSubscriberList() {
  std::lock_guard<std::recursive_mutex> lock(SubscriberListLock);
  SubscriberList.clear();
  // Also asks the vector to give back its memory; ClearSubscriberList keeps the capacity for the
  // next page.
  SubscriberList.shrink_to_fit();
}

void ClearSubscriberList() {
  std::lock_guard<std::recursive_mutex> lock(SubscriberListLock);
  SubscriberList.clear();
}

void CreateSubscriberTable(SubscriberSync::Timing timing, const platform::SteadyClock& clock) {
  // Fetches the QueryMaker and secureKeyMode again on every read, so the table's thread sees the
  // current validity and mode; an invalid database reports kFailed.
  auto read = [](const std::string* since, DbId afterId, int limit, SubscriberChangePage& page) {
    std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
    if (!qm) return ChangeRead::kFailed;
    return qm->SubscriberChanges().GetSubscriberChanges(since, afterId, limit,
                                                        GetDataOptions().secureKeyMode, page);
  };
  // Built before the lock is taken, so a slow start does not hold up look-ups that read the
  // pointer.
  auto table = SubscriberSync::Make(read, timing, clock);
  std::lock_guard<std::mutex> lock(SubscriberTableLock);
  SubscriberTableList = std::move(table);
}

void FreeSubscriberTable() {
  std::shared_ptr<SubscriberSync> freed;
  {
    std::lock_guard<std::mutex> lock(SubscriberTableLock);
    // Swapped out under the lock, then shut down outside it, so look-ups are not blocked while the
    // thread ends.
    freed.swap(SubscriberTableList);
  }
  // Its thread ends here, or is given up to end when its read returns.
  if (freed) freed->Shutdown();
}

bool RefreshSubscriberTable() {
  std::shared_ptr<SubscriberSync> table = CurrentSubscriberTable();
  return table && table->RefreshNow();
}

namespace {

// This process changed the row of `macText`.
void SubscriberChanged(const char* macText) {
  const std::shared_ptr<SubscriberSync> table = CurrentSubscriberTable();
  // A MAC text that is null or does not parse cannot name a row, so the whole table is read again
  // instead.
  std::uint8_t mac[6];
  if (!table) return;
  if (macText && MACTextToBytes(macText, mac)) {
    table->Changed(mac);
  } else {
    table->RefreshNow();
  }
}

}  // namespace

DbResult<int> GetAllSubscriberParams(const std::uint8_t mac[6], SubscriberRec& rec,
                                     SubscriberKeys* keys, bool& keysValid) {
  // Reset first so that every early return leaves it false.
  keysValid = false;
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  int status = -1;
  const std::shared_ptr<SubscriberSync> table = CurrentSubscriberTable();
  // With no table, the answer counts as stale and the database is read.
  const SubscriberSync::Answer answer = table ? table->Find(mac, status, rec, keys, keysValid)
                                              : SubscriberSync::Answer::kStale;
  DbResult<int> result = DbStatus::kNotFound;
  switch (answer) {
    case SubscriberSync::Answer::kFound:
      // A row without a status (NULL) is no subscriber to the look-up.
      if (status >= 0) result = status;
      break;
    case SubscriberSync::Answer::kUnknown:
      // A fresh table that lacks the MAC answers kNotFound without a database call, and the keys
      // are zeroed.
      if (keys != nullptr) *keys = SubscriberKeys{};
      break;
    case SubscriberSync::Answer::kStale:
      result = qm->Subscribers().GetAllSubscriberParams(mac, rec, keys, keysValid);
      break;
  }
  // Traced for every answer, including those given from the table.
  TracePrintf(0, "PData: MAC %02x%02x%02x%02x%02x%02x GetAllSubscriberParams", mac[0], mac[1],
              mac[2], mac[3], mac[4], mac[5]);
  return result;
}

bool GetSubscriberRecByMAC(const std::uint8_t mac[6], SubscriberRec& rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  bool ok = qm->Subscribers().GetSubscriberRecByMACDB(mac, rec);
  TracePrintf(0, "PData: MAC %02x%02x%02x%02x%02x%02x GetSubscriberRecByMAC", mac[0], mac[1],
              mac[2], mac[3], mac[4], mac[5]);
  return ok;
}

DbResult<DbId> FindSubscriberByMAC(const char* macText, std::uint16_t& status) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  return qm->Subscribers().FindSubscriberByMACDB(macText, status);
}

DbResult<DbId> FindSubscriberByAccount(const char* account, std::uint16_t city,
                                       std::uint16_t csid, std::uint16_t& status, int kind) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  return qm->Subscribers().FindSubscriberByAccountDB(account, city, csid, status, kind);
}

DbResult<DbId> RegisterSubscriber(const char* macText, const std::uint8_t* registration) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  // Mode 0 with no id stores a new row. The table is told afterwards whether or not the save
  // succeeded.
  const DbResult<DbId> id =
      qm->Subscribers().SaveSubscriber(macText, 0, registration, DbId::None());
  SubscriberChanged(macText);
  return id;
}

DbResult<DbId> ReRegisterSubscriber(DbId subscriberId, const char* macText,
                                    const std::uint8_t* registration) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  // The row keeps its MAC, or another MAC takes it over (a substitution),
  // which removes the old one: that the table must read whole.
  const std::shared_ptr<SubscriberSync> table = CurrentSubscriberTable();
  std::uint8_t mac[6];
  // Decided from the table before the write: only when it already maps this MAC to this id can one
  // row be updated; any other case reads the whole table.
  const bool sameRow = table && macText && MACTextToBytes(macText, mac) &&
                       table->RowOf(mac) == subscriberId;
  const DbResult<DbId> id =
      qm->Subscribers().SaveSubscriber(macText, 1, registration, subscriberId);
  if (sameRow) {
    table->Changed(mac);
  } else {
    RefreshSubscriberTable();
  }
  return id;
}

bool UpdateSubscriberByMAC(const char* macText) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  const bool ok = qm->Subscribers().UpdateSubscriberByMAC(macText);
  SubscriberChanged(macText);
  return ok;
}

bool UpdateSubscriberStatusByMAC(const char* macText, std::uint32_t status) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  const bool ok = qm->Subscribers().UpdateSubscriberStatusByMAC(macText, status);
  SubscriberChanged(macText);
  return ok;
}

bool UpdateLastHeardBySubId(DbId id, const char* ipText, const char* versionText,
                            std::int16_t& restoreCode, const char16_t* statusText,
                            std::uint32_t valueA, std::uint32_t valueB) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  // Written directly in its own call, not through the check-in batch.
  return qm && qm->CheckIns().UpdateLastHeardCheckRestoreSubId(id, ipText, versionText, restoreCode,
                                                               statusText, valueA, valueB);
}

bool RecordCheckIn(DbId id, const char* ipText, const char* versionText,
                   std::int16_t& restoreCode) {
  // Checked before blocking on the batch, so an invalid database returns at once; WriteCheckIns
  // checks again when the batch is written.
  if (!ValidQueryMaker()) return false;
  return CheckIns().Record(CheckInOf(id, ipText, versionText), restoreCode);
}

void CreateDeferredCheckIns() {
  // The check-in batch is made here, at the engine's start, and not on the
  // first check-in: a static goes at exit before the handlers registered
  // ahead of it, and the engine's exit handler, registered as its start
  // ends, still has request workers that record check-ins.
  CheckIns();
  std::lock_guard<std::mutex> lock(DeferredCheckInsLock);
  // Uses the same writer and batch size as the blocking batch. Assigning drops any previous queue
  // this pointer held.
  DeferredCheckInList = std::make_shared<DeferredCheckIns>(WriteCheckIns, kCheckInBatchSize);
}

void FreeDeferredCheckIns() {
  std::shared_ptr<DeferredCheckIns> freed;
  {
    std::lock_guard<std::mutex> lock(DeferredCheckInsLock);
    freed.swap(DeferredCheckInList);
  }
  // Writes what still waits, then ends the thread (or the last poster
  // does, when one still holds it).
  freed.reset();
}

bool PostCheckIn(DbId id, const char* ipText, const char* versionText,
                 std::function<void()> restored) {
  std::shared_ptr<DeferredCheckIns> deferred;
  {
    std::lock_guard<std::mutex> lock(DeferredCheckInsLock);
    // The copy keeps the queue alive through Post even if FreeDeferredCheckIns swaps it out
    // meanwhile.
    deferred = DeferredCheckInList;
  }
  if (deferred) {
    deferred->Post(CheckInOf(id, ipText, versionText), std::move(restored));
    return true;
  }
  std::int16_t restore = 0;
  if (!RecordCheckIn(id, ipText, versionText, restore)) return false;
  // Only a restore code of 1 runs the callback; for example 0 leaves it uncalled, and an empty
  // function is skipped.
  if (restore == 1 && restored) restored();
  return true;
}

bool UpdateLastHeardByMAC(const char* macText, const char* ipText, const char* versionText,
                          int& restoreCode, const char16_t* statusText, std::uint16_t city,
                          std::uint16_t csid, const char* account, std::uint32_t value) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm &&
         qm->CheckIns().UpdateLastHeardCheckRestoreMAC(macText, ipText, versionText, restoreCode,
                                                       statusText, city, csid, account, value);
}

bool GetSubscriberSummary(std::uint32_t& active, std::uint32_t& commFail,
                          std::uint32_t& substitutable, std::uint16_t city, std::uint16_t csid,
                          int kind) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  // Kind 1 selects the site counts; every other value selects the communicator counts.
  return kind == 1 ? qm->Pages().GetSiteSummary(active, commFail, substitutable, city, csid)
                   : qm->Pages().GetSubscriberSummary(active, commFail, substitutable, city, csid);
}

bool ExportSubscribers(std::uint16_t city, std::uint16_t csid, std::int16_t value,
                       std::uint16_t ownCity, std::uint16_t ownCsid) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm &&
         qm->Pages().GetAllSubscribers(city, csid, value, ownCity, ownCsid, platform::HomeDir());
}

bool DeleteAllSubscribers() {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  // The console list is freed before the delete so it cannot show rows that are about to go; the
  // table is refreshed afterwards whether or not the delete succeeded.
  FreeSubscriberList();
  const bool ok = qm->Pages().DeleteAllSubscribersDB();
  RefreshSubscriberTable();
  return ok;
}

DbResult<DbId> RegisterSite(const SiteRec& site) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  // Mode 0 with no id saves a new site. A site change is not tied to one MAC, so the whole table
  // is read again.
  const DbResult<DbId> id = qm->Sites().SiteRegistrationSave(0, site, DbId::None());
  RefreshSubscriberTable();
  return id;
}

DbResult<DbId> UpdateSite(DbId siteId, const SiteRec& site) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  // Mode 1 saves over siteId's row; as with a new site, the whole table is read again.
  const DbResult<DbId> id = qm->Sites().SiteRegistrationSave(1, site, siteId);
  RefreshSubscriberTable();
  return id;
}

DbResult<DbId> SaveSiteGuid(DbId siteId, const char* installerKey) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return DbStatus::kNotValid;
  // The GUID is not part of the table's rows as used here, so no refresh follows.
  return qm->Sites().SaveSiteGuid(siteId, installerKey);
}

bool GetSiteInfoByMAC(const char* macText, SiteInfoRec& info) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm && qm->Sites().GetSiteInfoByMAC(macText, info);
}

DbResult<DbId> SaveSharedAlarmRec(SharedAlarmRec rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) {
    TracePrintf(0, "PData: SaveSharedAlarm getDBValid false");
    return DbStatus::kNotValid;
  }
  const DbResult<DbId> id = qm->SharedAlarms().SaveSharedAlarm(rec);
  // A duplicate is the procedure's answer, not a failed call.
  TracePrintf(0, id.status() != DbStatus::kFailed ? "PData: SaveSharedAlarmRec OK"
                                                  : "PData: SaveSharedAlarmRec Fail");
  return id;
}

bool GetMatchingAlarm(std::uint16_t city, std::uint16_t csid, const char* account,
                      std::uint32_t sequence, SharedAlarmRec& rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) {
    TracePrintf(0, "PData: GetMatchingAlarm getDBValid false");
    return false;
  }
  bool found = qm->SharedAlarms().GetMatchingAlarmDB(city, csid, account, sequence, rec);
  TracePrintf(0, found ? "PData: GetMatchingAlarm OK" : "PData: GetMatchingAlarm Fail");
  return found;
}

bool GetNextPingableAlarm(const char* macText, SharedAlarmRec& rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) {
    TracePrintf(0, "PData: GetNextPingableAlarm getDBValid false");
    return false;
  }
  bool found = qm->SharedAlarms().GetNextPingableAlarmDB(macText, rec);
  // The MAC is traced as at most 13 characters, and a null MAC as an empty text.
  TracePrintf(0, found ? "PData: GetNextPingableAlarm %.13s OK" : "PData: GetNextPingableAlarm %.13s Fail",
              macText ? macText : "");
  return found;
}

bool GetNextReadyToSendSharedAlarm(std::uint16_t city, std::uint16_t csid,
                                   std::vector<SharedAlarmRec>& list) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm && qm->SharedAlarms().GetNextReadyToSendSharedAlarm(city, csid, list);
}

bool UpdateSharedAlarmState(DbId sharedId, std::uint32_t state, int closeFlag) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) return false;
  TracePrintf(0, "PData: UpdateSharedAlarmState %g %d %d OK", sharedId.value(),
              static_cast<int>(state), closeFlag);
  return qm->SharedAlarms().UpdateSharedMessageStatus(sharedId, state, closeFlag);
}

void CheckSharedMessageQueueDB() {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm) {
    TracePrintf(0, "PData: CheckSharedMessageQueue getDBValid false");
    return;
  }
  // The purge runs inside the trace call; its result only chooses the trace text.
  TracePrintf(0, qm->SharedAlarms().CheckForExpiredSharedMessages()
                     ? "PData: CheckSharedMessageQueueDB OK"
                     : "PData: CheckSharedMessageQueueDB Fail");
}

bool SaveQOS(const QOSRec& rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm && qm->QOS().SaveQOS(rec);
}

bool GetQOSSummary(DbId subscriberId, const char* macText, std::uint16_t city,
                   std::uint16_t csid, const char* account) {
  std::lock_guard<std::mutex> lock(QOSSummaryListLock);
  QOSSummaryList.clear();
  // Reserves room for the capped row count before the query fills the list.
  QOSSummaryList.reserve(kQOSSummaryCapacity);
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm || !qm->QOS().GetQOSSummary(QOSSummaryList, subscriberId, macText, city, csid, account)) {
    return false;
  }
  // Rows past the cap are cut off: a query giving 130 rows keeps its first 100.
  if (QOSSummaryList.size() > kQOSSummaryCapacity) QOSSummaryList.resize(kQOSSummaryCapacity);
  return true;
}

}  // namespace PData
