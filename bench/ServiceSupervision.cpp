// service_load supervise and silent (bench/size_bench): supervision
// messages at a steady rate from registered subscribers, and communicators
// that register and are never heard again, watched until their Comm Fail
// reaches the automation.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/ServiceLoad.h"

namespace serviceload {
namespace {

// The sending threads of the supervision stream: each takes every
// kSenders-th turn, so that a slow answer delays only its own turns.
constexpr int kSenders = 16;

bool IsCheckInAnswer(const testcomm::Reply& r) {
  return r.ok && r.body.size() == 14 && testcomm::GetBe16(r.body, 0) == 0x8003;
}

// The automation line of a Comm Fail event of panel account `account`, as
// `test_automation --times` writes it ("ns ACK line").
bool IsCommFailLine(const std::string& text, std::uint16_t account) {
  char shown[8];
  std::snprintf(shown, sizeof shown, " %04X ", account);
  return text.find(shown) != std::string::npos && text.find(kCommFailLineText) != std::string::npos;
}

}  // namespace

int Supervise(const SupervisionPlan& plan, const Ciphers& ciphers) {
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan.seconds));
  std::atomic<long> answered{0}, refused{0}, late{0};
  std::vector<std::vector<double>> latencies(kSenders);
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (long turn = t;; turn += kSenders) {
        const Clock::time_point at =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(turn / plan.rate));
        if (at >= end) return;
        if (Clock::now() > at + std::chrono::seconds(1)) ++late;
        std::this_thread::sleep_until(at);
        const int n = plan.first + static_cast<int>(turn % plan.count);
        std::uint8_t mac[6];
        SubscriberMac(n, mac);
        const Crypt* cipher = ciphers.own[static_cast<std::size_t>(n % kKeys)].get();
        const Clock::time_point sent = Clock::now();
        const testcomm::Reply r = testcomm::Parse(
            testcomm::Exchange(plan.port, testcomm::Request(testcomm::SupervisionBody(SubscriberIds(n)),
                                                            cipher, false, mac)),
            cipher);
        if (!IsCheckInAnswer(r)) {
          ++refused;
          continue;
        }
        ++answered;
        latencies[static_cast<std::size_t>(t)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
    });
  }
  for (std::thread& t : senders) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  std::printf("    supervision messages: %ld answered (%.0f/s), %ld not answered, %ld sent more than 1 s"
              " late; connect to answer p50 %.2f ms p99 %.2f ms\n",
              answered.load(), answered.load() / took, refused.load(), late.load(), Percentile(all, 50),
              Percentile(all, 99));
  return answered.load() > 0 ? 0 : 1;
}

int Silent(const SilentPlan& plan, const Ciphers& ciphers) {
  const std::streamoff offset = FileSize(plan.lines);
  // Registered through the protocol, as a new communicator is, one after
  // the other so that each one's time is its own; a refusal (the receiver
  // not ready yet) is tried again.
  std::map<std::uint16_t, Clock::time_point> registered;
  for (int n = plan.first; n < plan.first + plan.count; ++n) {
    std::uint8_t mac[6], key[256];
    SubscriberMac(n, mac);
    KeyData(n, key);
    const testcomm::Ids ids = SubscriberIds(n);
    const Bytes request = testcomm::Request(
        testcomm::RegistrationBody(ids, key, static_cast<std::uint32_t>(plan.supervision)),
        ciphers.standard.get(), false, mac);
    for (int tries = 0; tries < 60; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (testcomm::IsRegistered(testcomm::Parse(testcomm::Exchange(plan.port, request), ciphers.standard.get()))) {
        registered[ids.account] = Clock::now();
        break;
      }
    }
  }
  std::printf("    %zu of %d silent communicators registered, supervision %d s; watching the automation"
              " for %d s\n",
              registered.size(), plan.count, plan.supervision, plan.watch);
  std::fflush(stdout);
  // Every Comm Fail line from then on: those of the silent communicators
  // by account (with their arrival), the others counted.
  std::map<std::uint16_t, std::vector<long long>> fails;
  long others = 0;
  std::streamoff at = offset;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(plan.watch);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ifstream in(plan.lines);
    in.seekg(at);
    std::string text;
    while (std::getline(in, text)) {
      if (in.eof()) break;  // a line still being written
      at = in.tellg();
      if (text.find(kCommFailLineText) == std::string::npos) continue;
      long long ns = 0;
      std::sscanf(text.c_str(), "%lld", &ns);
      bool silent = false;
      for (const auto& [account, when] : registered) {
        if (!IsCommFailLine(text, account)) continue;
        fails[account].push_back(ns);
        silent = true;
      }
      others += silent ? 0 : 1;
    }
  }
  std::vector<double> delays;
  int once = 0, never = 0, more = 0;
  for (const auto& [account, when] : registered) {
    const auto found = fails.find(account);
    if (found == fails.end()) {
      ++never;
      continue;
    }
    (found->second.size() == 1 ? once : more) += 1;
    const long long registeredNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    delays.push_back(static_cast<double>(found->second.front() - registeredNs) / 1e9);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("    registration to Comm Fail at the automation: %d raised once, %d more than once, %d never",
              once, more, never);
  if (!delays.empty()) {
    std::printf("; %.1f s to %.1f s (supervision %d s)", delays.front(), delays.back(), plan.supervision);
  }
  std::printf("; Comm Fail lines of other communicators: %ld\n", others);
  if (never > 0 || more > 0) std::printf("    SILENT COMMUNICATORS NOT RAISED ONCE EACH\n");
  return registered.empty() ? 1 : 0;
}

}  // namespace serviceload
