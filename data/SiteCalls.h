#pragma once
#include "data/DbId.h"
#include "data/DbRecords.h"
#include "data/DbStatus.h"

class QueryMaker;

// This receiver's site: its registration, its installer key and its
// record by MAC, on the connection of a QueryMaker (QueryMaker::Sites()),
// which must outlive this object.
class SiteCalls {
 public:
  explicit SiteCalls(QueryMaker& db) : db_(db) {}

  // sp_SaveSiteSecure: a new site (updateFlag 0) or an update of siteId
  // (updateFlag 1). Answers the site id; kFailed when the call failed or
  // gave none.
  DbResult<DbId> SiteRegistrationSave(int updateFlag, const SiteRec& site, DbId siteId);
  // sp_SaveSiteGuid: stores the 10-character installer key enciphered under
  // a fresh random vector. Answers the site id; kRefused, calling nothing,
  // for a negative id or no key; kFailed when the random source failed
  // (nothing stored) or the call failed.
  DbResult<DbId> SaveSiteGuid(DbId siteId, const char* installerKey);
  // sp_GetSiteInfoByMAC into a record the caller cleared. True when the call
  // succeeded, also without a row. An installer key is taken only when the
  // stored 32 bytes decipher with valid padding to 10 printable characters.
  bool GetSiteInfoByMAC(const char* macText, SiteInfoRec& info);

 private:
  QueryMaker& db_;
};
