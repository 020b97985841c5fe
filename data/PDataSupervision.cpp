/*
 * Runs the comm-fail, restoral, partner and latest-message queries through the shared QueryMaker,
 * but only when one exists and the database is marked valid. The three list queries refill the
 * shared CommFailList. The partner checks fill one record owned by the caller. GetLatestMessages
 * rebuilds LatestMessageList while holding its mutex and caps it at kLatestMessageCapacity.
 */
#include "data/LatestMessageCalls.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "data/SupervisionCalls.h"

namespace PData {

std::mutex CommFailListLock;
std::vector<CommFailRec> CommFailList;
std::mutex LatestMessageListLock;
std::vector<LatestMessageRec> LatestMessageList;

namespace {

// Null when there is no QueryMaker or getDBValid is false; every caller here treats null as
// failure.
std::shared_ptr<QueryMaker> ValidQueryMaker() {
  std::shared_ptr<QueryMaker> qm = GetQueryMaker();
  if (!qm || !QueryMaker::getDBValid()) return nullptr;
  return qm;
}

// Clears CommFailList and fills it with one list query.
template <typename Query>
bool FillCommFailList(Query query) {
  // Cleared before the validity check, so a call without a database leaves the list empty. The row
  // count the query reports is discarded.
  CommFailList.clear();
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  int count = 0;
  return qm && query(*qm, count);
}

}  // namespace

bool GetCommFails(std::uint16_t city, std::uint16_t csid) {
  return FillCommFailList([city, csid](QueryMaker& qm, int& count) {
    return qm.Supervision().GetCommFails(count, CommFailList, city, csid);
  });
}

bool GetAllSiteCommFails() {
  return FillCommFailList([](QueryMaker& qm, int& count) {
    return qm.Supervision().GetAllSiteCommFails(count, CommFailList);
  });
}

bool GetAllSiteRestorals() {
  return FillCommFailList([](QueryMaker& qm, int& count) {
    return qm.Supervision().GetAllSiteRestorals(count, CommFailList);
  });
}

void FreeCommFailList() {
  CommFailList.clear();
  CommFailList.shrink_to_fit();
}

bool CheckForPartnerCommFails(const char* partnerIP, CommFailRec& rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  // The same partner query serves comm fails and restorals; the last argument is false here and
  // true in CheckForPartnerRestorals.
  return qm && qm->Supervision().GetPartnerCommFail(partnerIP, rec, false);
}

bool CheckForPartnerRestorals(const char* partnerIP, CommFailRec& rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm && qm->Supervision().GetPartnerCommFail(partnerIP, rec, true);
}

bool CheckForPartnerRecvFails(const char* partnerIP, CommFailRec& rec) {
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  return qm && qm->Supervision().GetPartnerRecvFails(partnerIP, rec);
}

bool GetLatestMessages(std::uint16_t city, std::uint16_t csid, bool direct, bool supervisor) {
  std::lock_guard<std::mutex> lock(LatestMessageListLock);
  // Cleared and reserved before the query, under the lock, so readers holding
  // LatestMessageListLock never see a half-built list.
  LatestMessageList.clear();
  LatestMessageList.reserve(kLatestMessageCapacity);
  std::shared_ptr<QueryMaker> qm = ValidQueryMaker();
  if (!qm ||
      !qm->LatestMessages().GetLatestMessages(&LatestMessageList, city, csid, direct, supervisor)) {
    return false;
  }
  // Whatever the query added beyond kLatestMessageCapacity is cut off.
  if (LatestMessageList.size() > kLatestMessageCapacity) {
    LatestMessageList.resize(kLatestMessageCapacity);
  }
  return true;
}

}  // namespace PData
