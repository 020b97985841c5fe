#pragma once
#include <string>

#include "data/DbId.h"
#include "data/SubscriberChanges.h"

class QueryMaker;

// The subscriber rows changed since a snapshot, page by page, for the
// subscriber table, read on the connection of a QueryMaker
// (QueryMaker::SubscriberChanges()), which must outlive this object.
class SubscriberChangeCalls {
 public:
  explicit SubscriberChangeCalls(QueryMaker& db) : db_(db) {}

  // sp_GetSubscriberChanges: one page of the rows changed since the snapshot
  // `since` (null: every row), of ids above afterId, at most `limit` of them
  // (db/subscriber_changes.sql), into `page` (emptied first). Key data as the
  // look-up takes it: with `secure` the blob column, else the plain key
  // (kPlain, for the table to seal) or, for a row without one, the blob.
  // kLate when the read waited out its lock time-out, kFailed when the call
  // failed otherwise or its snapshot did not come whole.
  ChangeRead GetSubscriberChanges(const std::string* since, DbId afterId, int limit, bool secure,
                            SubscriberChangePage& page);

 private:
  QueryMaker& db_;
};
