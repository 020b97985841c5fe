#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "data/AlarmHistoryRow.h"
#include "data/DbId.h"
#include "data/DbRecords.h"
#include "data/DbStatus.h"
#include "data/SubscriberSync.h"
#include "foundation/ConfigMgmt.h"
#include "data/QOSRec.h"
#include "data/SharedAlarmRec.h"

class QueryMaker;

// The facade through which the engine and the console reach the database
// for everything but operators and session requests: one shared QueryMaker
// (made on first use, at most once however many threads arrive), the result
// lists other threads read, and their locks. Every call returns its failure
// value without touching the database while the database-valid flag is
// false (or no QueryMaker can be made).
//
// Locks, in this order when both are taken:
//   SubscriberListLock (recursive: a page refresh holds it across the read
//     and the display rebuild) guards SubscriberList;
//   SubscriberDisplayLock guards SubscriberDisplayList; the grid holds it
//     while it reads the list.
// CommFailListLock guards CommFailList; the supervision threads hold it
// across a fill and their use of the rows, and take it before the
// alarm-queue lock. LatestMessageListLock guards LatestMessageList;
// QOSSummaryListLock guards QOSSummaryList.

// One display row of the subscriber grid.
struct Subscriber {
  DbId subscriberId{0};
  std::string macText;      // 12 upper-case hex digits
  std::string csText;       // "%04X"
  std::string cityText;     // "%04X"
  std::string accountText;  // four characters
  std::int32_t accountStatusCode = 0;
  std::string lastIpText;
  std::u16string supervisionText;    // at most 49 units
  std::u16string statusText;         // "OK", "Comm Fail", "Recv Fail" or "N/A"
  std::u16string accountStatusText;  // "Enabled", "Deleted", "Sub" or empty
  std::u16string lastHeardText;      // at most 21 units, "N/A" when unset
  std::string softwareVersionText;   // "N/A" for 65535.65535.65535
  std::u16string statusDetailText;   // supervisor role only, at most 99 units
};

namespace PData {

extern std::recursive_mutex SubscriberListLock;
extern std::vector<SubscriberRec> SubscriberList;
extern std::mutex SubscriberDisplayLock;
extern std::vector<Subscriber> SubscriberDisplayList;
extern std::mutex CommFailListLock;
extern std::vector<CommFailRec> CommFailList;
extern std::mutex LatestMessageListLock;
extern std::vector<LatestMessageRec> LatestMessageList;
extern std::mutex QOSSummaryListLock;
extern std::vector<QOSSummaryRec> QOSSummaryList;

// The most lines LatestMessageList holds.
inline constexpr std::size_t kLatestMessageCapacity = 1000;
// The most rows QOSSummaryList holds.
inline constexpr std::size_t kQOSSummaryCapacity = 100;

// The shared QueryMaker, made when missing; null when it cannot be made.
// A caller keeps it alive for its call even if DeleteQueryMaker runs.
std::shared_ptr<QueryMaker> GetQueryMaker();
// Drops the shared QueryMaker (console or engine shutdown).
void DeleteQueryMaker();

// The plain database test; `connected` is 1 when it passed. False, with a
// trace line, when the database is not valid or no QueryMaker exists.
bool TestConnect(int& connected);
// A text of server entry `index` by kind: 0 server, 1 driver, 2 data
// source, 3 DBMS, 4 ODBC version, 5 "OK"/"FAIL" (info loaded), 6 failover
// partner, 7 database version, 9 version time; any other kind "?". Returns
// the database-valid flag.
bool GetDBInfoText(std::u16string& out, int index, int kind);

// Subscriber pages into SubscriberList (cleared first, and cleared again on
// a failure), under SubscriberListLock.
bool GetSubscriberPage(std::int16_t page, std::int16_t pageSize, std::int16_t sortOrder,
                       std::int16_t listKind, std::uint16_t city, std::uint16_t csid,
                       int enterpriseMode);
// GetSubscriberPage and, when it succeeded, BuildSubscriberDisplayList, all
// under SubscriberListLock.
bool RefreshSubscriberPage(std::int16_t listKind, std::int16_t sortOrder, std::int16_t pageSize,
                           std::int16_t page, std::uint16_t city, std::uint16_t csid,
                           int enterpriseMode);
// The searches: false, leaving the lists as they were, in direct mode; on
// success `page` is the page holding the match and the display list is
// rebuilt.
bool FindSubscriberPageByMAC(const char* macText, std::int16_t sortOrder, std::int16_t pageSize,
                             std::int16_t& page, std::uint16_t city, std::uint16_t csid,
                             std::int16_t listKind);
bool FindSubscriberPageByAccount(std::uint16_t searchCity, std::uint16_t searchCsid,
                                 const char* account, std::int16_t sortOrder,
                                 std::int16_t pageSize, std::int16_t& page, std::int16_t listKind);
// Rebuilds SubscriberDisplayList from SubscriberList (texts from the
// language table, by role).
void BuildSubscriberDisplayList();
void FreeSubscriberList();
void ClearSubscriberList();

// Every subscriber's look-up row in memory (SubscriberSync.h): made by the
// engine's CentralStation and freed with it. While it is fresh,
// GetAllSubscriberParams answers from it without a database call (a MAC it
// does not hold is unknown); a change of a subscriber or site below is the
// database's to answer until the table has read it (a substitution, a site
// and the deletion of every subscriber wait for that read before they
// return), and a change made elsewhere in the database is in it within
// `timing.maxAge`. Without it, or while it is not fresh, every look-up
// reads the database. The table tells the age of its read by `clock`,
// which must outlive it.
void CreateSubscriberTable(SubscriberSync::Timing timing = {},
                           const platform::SteadyClock& clock = platform::RealSteadyClock());
void FreeSubscriberTable();
// Brings the table up to date with what the database holds now (a read
// that begins after the call); false when there is no table or the read
// failed.
bool RefreshSubscriberTable();

// Subscribers by MAC (six bytes). GetAllSubscriberParams answers the
// subscriber's account status: kNotFound for a MAC the database (or the
// fresh table) does not hold, kFailed when the database call failed,
// kNotValid while the database is not valid; keysValid tells whether `keys`
// holds this subscriber's material.
DbResult<int> GetAllSubscriberParams(const std::uint8_t mac[6], SubscriberRec& rec, SubscriberKeys* keys,
                           bool& keysValid);
bool GetSubscriberRecByMAC(const std::uint8_t mac[6], SubscriberRec& rec);
// The id and status of the subscriber of a MAC text or an account; as
// QueryMaker's, and kNotValid while the database is not valid.
DbResult<DbId> FindSubscriberByMAC(const char* macText, std::uint16_t& status);
DbResult<DbId> FindSubscriberByAccount(const char* account, std::uint16_t city,
                                       std::uint16_t csid, std::uint16_t& status, int kind);
// A registration body stored as a new subscriber, or as subscriberId's
// again: its id; kFailed or kNotValid as QueryMaker::SaveSubscriber.
DbResult<DbId> RegisterSubscriber(const char* macText, const std::uint8_t* registration);
DbResult<DbId> ReRegisterSubscriber(DbId subscriberId, const char* macText,
                                    const std::uint8_t* registration);
bool UpdateSubscriberByMAC(const char* macText);
bool UpdateSubscriberStatusByMAC(const char* macText, std::uint32_t status);
bool UpdateLastHeardBySubId(DbId id, const char* ipText, const char* versionText,
                            std::int16_t& restoreCode, const char16_t* statusText,
                            std::uint32_t valueA, std::uint32_t valueB);
// A communicator's check-in as UpdateLastHeardBySubId records it with no
// status text and both values 0, written together with the check-ins that
// other threads make at the same time (CheckInBatch.h): blocks until its
// batch was written. False when the database is not valid or the batch's
// call failed.
bool RecordCheckIn(DbId id, const char* ipText, const char* versionText,
                   std::int16_t& restoreCode);
// The deferred check-ins (DeferredCheckIns.h): made by the engine's
// CentralStation and freed with it, which writes every check-in still
// waiting. While they exist, PostCheckIn queues the check-in and returns at
// once, and `restored` runs on their thread when the check-in ended a comm
// fail; without them it is RecordCheckIn, and `restored` runs before it
// returns. False only when recorded at once and that failed.
void CreateDeferredCheckIns();
void FreeDeferredCheckIns();
bool PostCheckIn(DbId id, const char* ipText, const char* versionText,
                 std::function<void()> restored);
bool UpdateLastHeardByMAC(const char* macText, const char* ipText, const char* versionText,
                          int& restoreCode, const char16_t* statusText, std::uint16_t city,
                          std::uint16_t csid, const char* account, std::uint32_t value);
// kind 1 counts sites (supervisor role), any other communicators.
bool GetSubscriberSummary(std::uint32_t& active, std::uint32_t& commFail,
                          std::uint32_t& substitutable, std::uint16_t city, std::uint16_t csid,
                          int kind);
// The CSV export into the program folder.
bool ExportSubscribers(std::uint16_t city, std::uint16_t csid, std::int16_t value,
                       std::uint16_t ownCity, std::uint16_t ownCsid);
// Frees SubscriberList, then clears the communicators in the database. The
// caller checks the operator's rights.
bool DeleteAllSubscribers();

// This receiver's site: its id, as QueryMaker's calls answer it, and
// kNotValid while the database is not valid.
DbResult<DbId> RegisterSite(const SiteRec& site);
DbResult<DbId> UpdateSite(DbId siteId, const SiteRec& site);
DbResult<DbId> SaveSiteGuid(DbId siteId, const char* installerKey);
bool GetSiteInfoByMAC(const char* macText, SiteInfoRec& info);

// Shared alarms (row states: db/create.sql). Each traces as below and
// returns its failure value while the database is not valid.
// The new row id; kDuplicate, kFailed or kNotValid as QueryMaker's.
DbResult<DbId> SaveSharedAlarmRec(SharedAlarmRec rec);
// The newest row of the alarm; the account as four hexadecimal digits.
bool GetMatchingAlarm(std::uint16_t city, std::uint16_t csid, const char* account,
                      std::uint32_t sequence, SharedAlarmRec& rec);
// Takes the next reply waiting for the MAC's ping.
bool GetNextPingableAlarm(const char* macText, SharedAlarmRec& rec);
// The receiver's due delayed rows, appended to `list` (no trace).
bool GetNextReadyToSendSharedAlarm(std::uint16_t city, std::uint16_t csid,
                                   std::vector<SharedAlarmRec>& list);
// Stores the alarm's flag word; closeFlag 1 also finishes the row.
bool UpdateSharedAlarmState(DbId sharedId, std::uint32_t state, int closeFlag);
// Deletes the shared alarms due more than a day ago (the dispatcher's
// purge); traces "PData: CheckSharedMessageQueueDB OK" or "... Fail".
void CheckSharedMessageQueueDB();

// A communicator's QOS report: true when its header was stored (no trace).
bool SaveQOS(const QOSRec& rec);
// The console's QOS summary: under QOSSummaryListLock, QOSSummaryList is
// cleared and refilled with at most kQOSSummaryCapacity rows, newest first:
// the reports of the subscriber id when it is above 0, else of the MAC text
// when it is not null, else of city, CSID and account (null matches
// nothing). True when the call succeeded, also without a row; false, the
// list left empty, when the database is not valid or the call fails.
bool GetQOSSummary(DbId subscriberId, const char* macText, std::uint16_t city,
                   std::uint16_t csid, const char* account);

// Supervision fills (edges: db/create.sql): CommFailList is cleared, then
// gets the rows of one query; the caller holds CommFailListLock. False,
// with the list left empty, when the database is not valid or the query
// fails. GetCommFails takes city and CSID 0 for every communicator.
bool GetCommFails(std::uint16_t city, std::uint16_t csid);
bool GetAllSiteCommFails();
bool GetAllSiteRestorals();
// Empties CommFailList and gives back its memory; the caller holds
// CommFailListLock.
void FreeCommFailList();
// The partner receiver at `partnerIP` newly in comm fail, newly restored,
// and its receive status: true only when a row was read into `rec`.
bool CheckForPartnerCommFails(const char* partnerIP, CommFailRec& rec);
bool CheckForPartnerRestorals(const char* partnerIP, CommFailRec& rec);
bool CheckForPartnerRecvFails(const char* partnerIP, CommFailRec& rec);

// The console's latest-messages list: under LatestMessageListLock,
// LatestMessageList is cleared and refilled with at most
// kLatestMessageCapacity lines. False, the list left empty, when the
// database is not valid or the call fails.
bool GetLatestMessages(std::uint16_t city, std::uint16_t csid, bool direct, bool supervisor);

// The database side of ConfigMgmt (stored files through the shared
// QueryMaker); lives for the whole process.
ConfigStore& ConfigFileStore();

// The alarm history: `rows` (1 to kAlarmHistoryBatchSize) in one batch
// call; statuses[i] (statuses.size() >= rows.size()) tells whether row i
// was stored (AlarmHistoryRowStored; a row the procedure could not store is
// kept in its error table and counts as stored) and stays SQL_PARAM_UNUSED
// for a row never sent. When the batch call fails, it stored nothing (one
// transaction) whatever the statuses say, and every row is sent again
// alone, so one bad row never holds back the others; a single call the
// driver does not process ends the resending (the database is gone). A
// batch that found no link (no connection, or its link lost in the call)
// sends nothing more: every status stays SQL_PARAM_UNUSED and the rows wait
// for the next save. `processed` gets the rows the driver processed.
// True when the batch call succeeded or every row was stored in the end.
// Traces "PData: SaveAlarmRecsArray OK" or "... Fail"; while the database
// is not valid, "PData: SaveAlarmInfoArray getDBValid false" and false with
// nothing sent.
bool SaveAlarmRecsArray(std::span<const AlarmHistoryRow> rows, std::size_t& processed,
                        std::span<SQLUSMALLINT> statuses);

// The supervision text of an interval in seconds (language table, English
// default): the interval table, then the seconds table, else "24 Hours".
std::u16string SupervisionText(std::int32_t seconds);

}  // namespace PData
