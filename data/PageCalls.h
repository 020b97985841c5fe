#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/DbRecords.h"
#include "platform/Clock.h"

class QueryMaker;

// The console's accounts grid: its pages and searches, the summary counts,
// the clearing of every communicator and the CSV export, on the connection
// of a QueryMaker (QueryMaker::Pages()), which must outlive this object;
// `clock` names the export file.
class PageCalls {
 public:
  PageCalls(QueryMaker& db, const platform::Clock& clock) : db_(db), clock_(clock) {}

  // Pages of the accounts grid, appended to `list`. The searches give back
  // the page that holds the match (1 when nothing matches). False when a
  // call failed.
  bool GetSubscriberPageByAccountDB(std::vector<SubscriberRec>& list, std::uint16_t city,
                                    std::uint16_t csid, const char* account,
                                    std::int16_t pageSize, std::int16_t& page,
                                    std::int16_t sortOrder, std::int16_t accountFilter);
  bool GetSubscriberPageByMACDB(std::vector<SubscriberRec>& list, const char* macText,
                                std::int16_t sortOrder, std::int16_t& page,
                                std::int16_t pageSize, std::uint16_t city, std::uint16_t csid,
                                std::int16_t accountFilter);
  bool GetAllSubscribersRange(std::vector<SubscriberRec>& list, std::int16_t page,
                              std::int16_t pageSize, std::int16_t sortOrder,
                              std::int16_t accountFilter, std::uint16_t city,
                              std::uint16_t csid, int enterpriseMode, int& rowCount);

  // Counts of active, comm-fail and substitutable communicators / sites, in
  // one city and CSID, or all when either is 0.
  bool GetSubscriberSummary(std::uint32_t& active, std::uint32_t& commFail,
                            std::uint32_t& substitutable, std::uint16_t city,
                            std::uint16_t csid);
  bool GetSiteSummary(std::uint32_t& active, std::uint32_t& commFail,
                      std::uint32_t& substitutable, std::uint16_t city, std::uint16_t csid);
  // Clears the communicators (sp_UpdateSubscribers).
  bool DeleteAllSubscribersDB();
  // The CSV export into `folder` (with a trailing '/'): the file name is
  // made from `now` (and, unless enterprise mode 2, the receiver's own
  // `ownCity` and `ownCsid`); the file is written whole or not at all.
  // False, writing no file, when the call fails.
  bool GetAllSubscribers(std::uint16_t city, std::uint16_t csid, std::int16_t value,
                         std::uint16_t ownCity, std::uint16_t ownCsid,
                         const std::string& folder, std::string* fileName = nullptr);

 private:
  QueryMaker& db_;
  const platform::Clock& clock_;
};
