#pragma once
#include <cstdint>

#include "data/DbId.h"
#include "data/DbRecords.h"
#include "data/DbStatus.h"

class QueryMaker;

// The subscribers (communicators): the look-up of one by MAC or account,
// its registration and its status, on the connection of a QueryMaker
// (QueryMaker::Subscribers()), which must outlive this object.
class SubscriberCalls {
 public:
  explicit SubscriberCalls(QueryMaker& db) : db_(db) {}

  // sp_GetMACRecordAll (plain) or sp_GetMACRecordAllSecure. Answers the
  // status column; kNotFound without a row or for a NULL status, kFailed
  // when the call failed (the record is then left as it was). `keys` (may
  // be null) is zeroed first; keysValid is true only when complete key
  // material was read for this subscriber. In plain mode a row without
  // plain key data gives the keys of its enciphered form (a patched row).
  DbResult<int> GetAllSubscriberParams(const std::uint8_t mac[6], SubscriberRec& rec,
                             SubscriberKeys* keys, bool& keysValid);
  // sp_GetSubscriberInfoByMAC: columns 1 to 9. True when a row was read.
  bool GetSubscriberRecByMACDB(const std::uint8_t mac[6], SubscriberRec& rec);
  // sp_FindSubscriberByAccount / sp_FindSubscriberByMAC: the id and its
  // status; kNotFound without a row, kFailed when the call failed (status
  // then left as it was).
  DbResult<DbId> FindSubscriberByAccountDB(const char* account, std::uint16_t city,
                                           std::uint16_t csid, std::uint16_t& status, int kind);
  DbResult<DbId> FindSubscriberByMACDB(const char* macText, std::uint16_t& status);
  // sp_SaveSubscriberSQLNow or ...Secure from a registration body of
  // kRegistrationRecSize bytes: a new subscriber (updateFlag 0) or a
  // re-registration of subscriberId. Answers the id; kFailed when the key
  // could not be enciphered, the call failed or gave no id. In plain mode
  // the key is stored enciphered all the same once the database is patched
  // (or when KeysPatched cannot tell).
  DbResult<DbId> SaveSubscriber(const char* macText, int updateFlag,
                                const std::uint8_t* registration, DbId subscriberId);
  // sp_GetKeyPatchState: whether the patch program has enciphered key data
  // in this database; kFailed when the call failed or answered neither.
  DbResult<bool> KeysPatched();
  bool UpdateSubscriberStatusByMAC(const char* macText, std::uint32_t status);
  // The console's Delete (the row is marked deleted).
  bool UpdateSubscriberByMAC(const char* macText);

 private:
  QueryMaker& db_;
};
