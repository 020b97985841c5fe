#pragma once
#include <cstdint>
#include <vector>

#include "data/DbId.h"
#include "data/QOSRec.h"

class QueryMaker;

// The communicators' quality-of-service reports (layouts by type in
// QOSRec.h) and their summary, stored and read on the connection of a
// QueryMaker (QueryMaker::QOS()), which must outlive this object.
class QOSCalls {
 public:
  explicit QOSCalls(QueryMaker& db) : db_(db) {}

  // sp_SaveQOSHeader2, then sp_SaveQOSCellInfo2 for each cell of the
  // report's layout (QOSRec.h). True when the header was saved, whatever
  // the cells gave (a failed cell is only logged); no cells without it.
  bool SaveQOS(const QOSRec& rec);
  // sp_GetQOSSummaryBySubIdOrMAC: the newest reports (at most 100) of the
  // subscriber id when it is above 0, else of the MAC text (at most 12
  // characters) when it is not null, else of city, CSID and account (at
  // most 4 characters; null matches nothing), appended to `list`. True when
  // the call succeeded, also without a row; false, `list` unchanged, on a
  // failure.
  bool GetQOSSummary(std::vector<QOSSummaryRec>& list, DbId subscriberId, const char* macText,
                     std::uint16_t city, std::uint16_t csid, const char* account);

 private:
  QueryMaker& db_;
};
