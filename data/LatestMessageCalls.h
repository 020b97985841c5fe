#pragma once
#include <cstdint>
#include <vector>

#include "data/DbRecords.h"

class QueryMaker;

// The newest stored alarms for the console's list, read on the connection
// of a QueryMaker (QueryMaker::LatestMessages()), which must outlive this
// object.
class LatestMessageCalls {
 public:
  explicit LatestMessageCalls(QueryMaker& db) : db_(db) {}

  // The newest stored alarms as list lines, appended to `list` when it is
  // not null: the supervisor's call by city and CSID; else, when `direct`
  // is set or city or CSID is 0, every alarm; else that city and CSID.
  // False, `list` unchanged, on a failure.
  bool GetLatestMessages(std::vector<LatestMessageRec>* list, std::uint16_t city,
                         std::uint16_t csid, bool direct, bool supervisor);

 private:
  QueryMaker& db_;
};
