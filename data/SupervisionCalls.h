#pragma once
#include <cstdint>
#include <vector>

#include "data/DbRecords.h"

class QueryMaker;

// The supervision queries (edges: db/create.sql): communicators, sites and
// the partner receiver newly in comm fail or restored, each reported once,
// read on the connection of a QueryMaker (QueryMaker::Supervision()), which
// must outlive this object.
class SupervisionCalls {
 public:
  explicit SupervisionCalls(QueryMaker& db) : db_(db) {}

  // The most rows one list query gives; the rest follow on the next call.
  static constexpr int kCommFailRowCap = 10000;
  // sp_CheckForCommFails: the communicators newly in comm fail, of `city`
  // and `csid` (every one when both are 0), each reported once. The
  // list queries append new records to `list` and set `count` to the rows
  // read; a call that reaches kCommFailRowCap writes a log line. False,
  // `list` unchanged, on a failure.
  bool GetCommFails(int& count, std::vector<CommFailRec>& list, std::uint16_t city,
                    std::uint16_t csid);
  // sp_CheckForSiteCommFails / sp_CheckForSiteRestorals: the receiver sites
  // newly in comm fail / newly restored.
  bool GetAllSiteCommFails(int& count, std::vector<CommFailRec>& list);
  bool GetAllSiteRestorals(int& count, std::vector<CommFailRec>& list);
  // sp_CheckForPartnerCommFails, or sp_CheckForPartnerRestorals with
  // `restorals`: the partner receiver at `partnerIP` (at most 16
  // characters) newly in comm fail / restored, into `rec`, cleared first.
  // True only when a row was read.
  bool GetPartnerCommFail(const char* partnerIP, CommFailRec& rec, bool restorals);
  // sp_CheckForPartnerRecvFails: the partner's row with its receive status.
  // True only when a row was read.
  bool GetPartnerRecvFails(const char* partnerIP, CommFailRec& rec);

 private:
  QueryMaker& db_;
};
