#pragma once
// What the commands of service_load share: the subscribers it registers
// and sends as (ids, MACs, key data), their ciphers, percentiles, and the
// automation lines that `test_automation --times` writes.
#include <chrono>
#include <cstdint>
#include <deque>
#include <ios>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CommonOVLCrypto/Crypt.h"
#include "tests/CentralStation/support/TestTraffic.h"

namespace serviceload {

using testcomm::Bytes;
using Clock = std::chrono::steady_clock;

// The receiver's own city and CSID. The receiver takes the CSIDs after its
// own ("OVLCSVPN_" 1): from 0080, 100 of them, so that an installation may
// hold more subscribers than one CSID has accounts.
inline constexpr std::uint16_t kCity = 0x0071, kCsid = 0x0080;
// Subscribers share this many keys, so that the tool needs no cipher per
// subscriber; the receiver still looks each one up by its own MAC.
inline constexpr int kKeys = 64;
// Accounts 1000..EFFF under the receiver's CSID, then under the CSIDs after
// it: an account is one subscriber's within its city and CSID.
inline constexpr int kAccountsPerCsid = 0xE000;

// Subscriber n's MAC, of the communicators' maker range (02:A4:E7).
void SubscriberMac(int n, std::uint8_t mac[6]);
testcomm::Ids SubscriberIds(int n);
// Subscriber n's 256 bytes of key data; its cipher is own[n % kKeys].
void KeyData(int n, std::uint8_t out[256]);

// The keys the alarms share, the default key of new communicators and
// direct mode 2's shared key.
struct Ciphers {
  std::vector<std::unique_ptr<Crypt>> own;
  std::unique_ptr<Crypt> standard, shared;
  // From $ZARNPC_ETC/install.conf; false when it cannot be read.
  bool Make();
};

// The p-th percentile of `v` (reordered); 0 for none.
double Percentile(std::vector<double>& v, int p);

// Reads `test_automation --times` output from `offset` on: each alarm
// line's arrival (steady clock, ns) by its key, in order; `count` grows by
// the lines read. A line still being written is left for the next read.
void ReadLines(const std::string& path, std::streamoff& offset,
               std::map<std::string, std::deque<long long>>& arrivals, long& count);
std::streamoff FileSize(const std::string& path);

// One request over a new connection: the bytes the receiver sent back
// before it closed, empty when it refused or did not close by `deadline`.
Bytes ExchangeBy(int port, const Bytes& request, Clock::time_point deadline);

// A steady stream of alarms through a database stop: `clients`
// communicators (subscribers 0..clients-1, registered) offer `rate`
// alarms a second for `before` seconds, then `stopCommand` stops the
// database, `startCommand` starts it `down` seconds later, and the stream
// goes on for `after` seconds. `lines` is what `test_automation --times`
// writes; `historyCommand` prints the history's rows, one a line (the
// account, a blank, the automation text).
struct StreamPlan {
  int port = 0, clients = 0;
  double rate = 0, before = 0, down = 0, after = 0;
  std::string lines, stopCommand, startCommand, historyCommand;
  std::string fault = "the database stopped";  // what the stop command does, as printed
};
// Prints per 10-s window the tries, acknowledgements a second, the
// connect-to-acknowledgement p50/p99, refusals, unanswered tries and the
// lines that reached the automation; then, once the automation and the
// history have caught up, how many alarms were acknowledged, delivered,
// stored and came twice. Returns 0 when the run could be made.
int Stream(const StreamPlan& plan, const Ciphers& ciphers);

// A steady stream of alarms in direct mode 1 (bench/shared_update_stall):
// `clients` communicators (ids 0..clients-1, the shared AES key) offer
// `rate` alarms a second for `seconds`; at `delayedAt` one more sends a
// delayed alarm due at once, which the receiver hands to the automation
// and whose row it updates on the automation's ACK (an update the bench
// makes the database take `hangSeconds` over). `lines` is what
// `test_automation --times` writes.
struct StallPlan {
  int port = 0, clients = 0;
  double rate = 0, seconds = 0, delayedAt = 0, hangSeconds = 0;
  std::string lines;
};
// Prints per 1-s window the tries, those acknowledged and their
// connect-to-acknowledgement p50/p99/max, then the same for the whole run
// and for the alarms sent while the row's update waited (from the delayed
// alarm's line on, `hangSeconds` long). Returns 0 when the run could be
// made (the delayed alarm was answered and reached the automation).
int Stall(const StallPlan& plan, const Ciphers& ciphers);

// Supervision messages from subscribers first..first+count-1 in turn,
// `rate` a second in all for `seconds`, each on a new connection; prints
// how many were answered, how fast, and the connect-to-answer p50/p99.
struct SupervisionPlan {
  int port = 0, first = 0, count = 0;
  double rate = 0, seconds = 0;
};
int Supervise(const SupervisionPlan& plan, const Ciphers& ciphers);

// Subscribers first..first+count-1 register through the protocol as new
// communicators with a check-in every `supervision` seconds and are never
// heard again; for `watch` seconds the automation lines (`lines`, as
// `test_automation --times` writes them) are read for their Comm Fail
// events. Prints how many were raised once, the time from each one's
// registration to its line, and the Comm Fail lines of any other
// communicator.
struct SilentPlan {
  int port = 0, first = 0, count = 0, supervision = 0, watch = 0;
  std::string lines;
};
int Silent(const SilentPlan& plan, const Ciphers& ciphers);
// What the automation line of a Comm Fail event holds after its account
// ("01 AAAA 5555 1555 6").
inline constexpr char kCommFailLineText[] = "5555 1555 6";

}  // namespace serviceload
