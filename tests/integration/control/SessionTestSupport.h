#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "CentralStation/Listeners/SessionRequests.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"

namespace sessiontest {

// A communicator registered for one test: a MAC of its own (per process,
// then per call), so runs on one cluster never meet each other's requests.
struct Subscriber {
  std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, 0};
  char macText[13] = {};
  double id = -1;

  Subscriber() {
    static std::uint32_t seed =
        (static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
         static_cast<std::uint32_t>(std::time(nullptr)) * 40503u) & 0xFFFFFF;
    const std::uint32_t s = seed++ & 0xFFFFFF;
    mac[3] = static_cast<std::uint8_t>(s >> 16);
    mac[4] = static_cast<std::uint8_t>(s >> 8);
    mac[5] = static_cast<std::uint8_t>(s);
    std::snprintf(macText, sizeof macText, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
  }
  // Registers it (city and CSID 0x0075, its own account); false on failure.
  bool Register() {
    std::uint8_t body[kRegistrationRecSize] = {5, 0, 0, 0x75, 0, 0x75, mac[4], mac[5]};
    body[27] = 90;
    id = PData::RegisterSubscriber(macText, body);
    return id > 0;
  }
};

// The valid requests of one subscriber, in the order made.
inline std::vector<SessionRequestRec> RequestsOf(double subscriberId) {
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
