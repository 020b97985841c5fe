// The console's alarm-history list: the three latest-messages calls as the
// console's list thread makes them (every alarm, one city and CSID, the
// supervisor's list of that city and CSID), against the receiver's own
// database with its login from $ZARNPC_ETC (bench/size_bench makes both):
//   latest_messages_bench CALLS CITY CSID
// Prints one line a call: "call NAME rows N p50 MS p99 MS" over CALLS
// calls, after a few that are not counted. Exit code 0 when every call
// succeeded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchSupport.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/DBConnectParams.h"
#include "data/LatestMessageCalls.h"
#include "data/QueryMaker.h"
#include "foundation/InstallSettings.h"

namespace {

constexpr int kWarmUp = 5;

// The p-th percentile of `v` (reordered).
double Percentile(std::vector<double>& v, int p) {
  const std::size_t at = std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

struct Call {
  const char* name;
  bool everyAlarm;  // city and CSID 0: sp_GetLatestMessages
  bool supervisor;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: latest_messages_bench CALLS CITY CSID\n");
    return 2;
  }
  const int calls = std::atoi(argv[1]);
  const auto city = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));
  const auto csid = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 0));
  if (!bench::UseReceiverInstallation()) return 2;
  QueryMaker qm;
  if (!QueryMaker::getDBValid()) {
    std::fprintf(stderr, "latest_messages_bench: the receiver's database does not answer\n");
    return 2;
  }
  const Call kinds[] = {{"sp_GetLatestMessages", true, false},
                        {"sp_GetLatestMessages2", false, false},
                        {"sp_GetLatestMessagesSupervisor", false, true}};
  bool ok = true;
  for (const Call& call : kinds) {
    std::vector<double> times;
    std::size_t rows = 0;
    for (int i = 0; i < kWarmUp + calls; ++i) {
      std::vector<LatestMessageRec> list;
      const auto start = std::chrono::steady_clock::now();
      ok = qm.LatestMessages().GetLatestMessages(&list, call.everyAlarm ? 0 : city,
                                                 call.everyAlarm ? 0 : csid, false, call.supervisor) &&
           ok;
      const auto end = std::chrono::steady_clock::now();
      rows = list.size();
      if (i >= kWarmUp) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::printf("call %s rows %zu p50 %.2f p99 %.2f\n", call.name, rows,
                Percentile(times, 50), Percentile(times, 99));
  }
  return ok ? 0 : 1;
}
