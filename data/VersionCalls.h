#pragma once
#include "data/DbRecords.h"

class QueryMaker;

// The database's own version record, read on the connection of a
// QueryMaker (QueryMaker::Version()), which must outlive this object.
class VersionCalls {
 public:
  explicit VersionCalls(QueryMaker& db) : db_(db) {}

  // sp_GetDatabaseVersionInfo: the record is cleared and filled when a row
  // was read. False when the call failed.
  bool GetDatabaseVersionInfo(DBVersionInfo& info);

 private:
  QueryMaker& db_;
};
