#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "CentralStation/Listeners/SessionRequests.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"

namespace sessiontest {

// A communicator registered for one test: a MAC and account of its own in
// the cluster, so tests never meet each other's requests.
struct Subscriber {
  std::uint8_t mac[6] = {};
  char macText[13] = {};
  DbId id = DbId::None();

  Subscriber() {
    const dbtest::TestIdentity identity = dbtest::NextIdentity(dbtest::TestCluster());
    std::memcpy(mac, identity.mac, sizeof mac);
    std::memcpy(macText, identity.macText, sizeof macText);
  }
  // Registers it (city and CSID 0x0075, its identity's account, which is the
  // MAC's last two bytes); false on failure.
  bool Register() {
    std::uint8_t body[kRegistrationRecSize] = {5, 0, 0, 0x75, 0, 0x75, mac[4], mac[5]};
    body[27] = 90;
    id = PData::RegisterSubscriber(macText, body).Value();
    return id.IsRow();
  }
};

// The valid requests of one subscriber, in the order made.
inline std::vector<SessionRequestRec> RequestsOf(DbId subscriberId) {
  std::vector<SessionRequestRec> mine;
  EXPECT_TRUE(LoadSessionRequests());
  std::lock_guard<std::mutex> lock(SessionRequestListLock);
  for (const SessionRequestRec& r : SessionRequestList) {
    if (r.subscriberId == subscriberId) mine.push_back(r);
  }
  return mine;
}

// Little-endian 32-bit value at `p`.
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace sessiontest
