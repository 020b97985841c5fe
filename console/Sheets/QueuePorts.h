#pragma once
#include <cstdint>
#include <vector>

#include "data/DbId.h"
#include "data/QOSRec.h"
#include "data/SessionRequestRec.h"

// The database side of the command-queue and QOS sheets. The real one
// (DatabaseQueues) goes through the session requests and PData; tests use
// fakes.
class QueueData {
 public:
  virtual ~QueueData() = default;
  // Every valid session request; false when the database cannot be read.
  virtual bool LoadSessionRequests(std::vector<SessionRequestRec>& out) = 0;
  // Deletes the request with this id; true when the database did.
  virtual bool DeleteSessionRequest(DbId requestId) = 0;
  // The QOS summary (at most 100 rows) of a MAC when not null, else of
  // city, CS and account; false when the read failed.
  virtual bool GetQOSSummary(const char* macText, std::uint16_t city, std::uint16_t cs,
                             const char* account, std::vector<QOSSummaryRec>& out) = 0;
};

class DatabaseQueues final : public QueueData {
 public:
  bool LoadSessionRequests(std::vector<SessionRequestRec>& out) override;
  bool DeleteSessionRequest(DbId requestId) override;
  bool GetQOSSummary(const char* macText, std::uint16_t city, std::uint16_t cs,
                     const char* account, std::vector<QOSSummaryRec>& out) override;
};
