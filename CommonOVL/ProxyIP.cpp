/*
 * Holds three redirector entries and hands one out for each connect, going round robin and
 * skipping entries that are backing off. Each entry has a host name, a fallback address, a cached
 * resolved address and a back-off count, with settings read over built-in defaults.
 * SelectRedirector picks an entry and resolves it on first use. The caller then calls
 * ReportSuccess or ReportFailure with the same choice, which moves the back-off and the last good
 * address. lock_ guards all of this state and is released while a name is resolved.
 */
#include "CommonOVL/ProxyIP.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"

namespace {

// The longest host name a setting may supply; longer names are truncated.
constexpr std::size_t kHostNameMax = 29;

// The built-in redirectors of an installation: three host names and one
// fallback address, which entries 2 and 3 share until a setting says
// otherwise. The settings "REDIRECTOR_1_1".."REDIRECTOR_1_3" override them.
constexpr const char* kDefaultHosts[ProxyIP::kEntries] = {
    "redirector1.zarnpc.invalid", "redirector2.zarnpc.invalid", "redirector3.zarnpc.invalid"};
constexpr char kDefaultFallback[] = "192.0.2.1";

constexpr const char* kSettingKeys[ProxyIP::kEntries] = {kKeyRedirector11, kKeyRedirector12,
                                                         kKeyRedirector13};

std::uint32_t ParseAddress(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return 0xFFFFFFFFu;
  return address.s_addr;
}

}  // namespace

std::uint32_t ResolveHostIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // Any lookup error or an empty result gives 0, which SelectRedirector treats as a failed lookup.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return 0;
  std::uint32_t address = 0;
  // Takes the first AF_INET result; the loop stops as soon as an address is non-zero.
  for (const addrinfo* ai = result; ai != nullptr && address == 0; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
    }
  }
  freeaddrinfo(result);
  return address;
}

bool ParseRedirectorSetting(const std::string& setting, std::uint32_t& fallback,
                            std::string& host) {
  const std::size_t colon = setting.find(':');
  if (colon == std::string::npos) return false;
  fallback = ParseAddress(setting.substr(0, colon));
  const std::size_t semicolon = setting.find(';', colon);
  if (semicolon == std::string::npos) return true;
  const std::size_t end = setting.find(':', semicolon + 1);
  host = setting.substr(semicolon + 1, end == std::string::npos ? std::string::npos
                                                                  : end - semicolon - 1)
             .substr(0, kHostNameMax);
  return true;
}

ProxyIP::ProxyIP(const ConfigFile& config, ProxyResolver resolver, std::int64_t utcSeconds)
    : resolver_(std::move(resolver)) {
  // The second mod keeps the index in 0..2 even for negative seconds. For example, -4 % 3 is -1,
  // and (-1 + 3) % 3 is 2.
  current_ = static_cast<int>(((utcSeconds % kEntries) + kEntries) % kEntries);
  const std::uint32_t fallback = ParseAddress(kDefaultFallback);
  for (int i = 0; i < kEntries; ++i) {
    entries_[i].host = kDefaultHosts[i];
    entries_[i].fallback = fallback;
    char setting[kSizeRedirector] = {};
    int status = 1;
    config.ReadString(kSettingKeys[i], setting, sizeof setting, kDefaultRedirector, &status);
    // The setting is parsed only when ReadString reports status 0. Otherwise the built-in host and
    // fallback stay.
    if (status == 0) ParseRedirectorSetting(setting, entries_[i].fallback, entries_[i].host);
  }
}

RedirectorChoice ProxyIP::SelectRedirector(std::uint16_t /*port*/) {
  std::unique_lock lock(lock_);
  int chosen = -1;
  // Visits at most three entries, starting at current_. current_ moves past each visited entry, so
  // the next call starts after the last entry looked at.
  for (int visit = 0; visit < kEntries && chosen < 0; ++visit) {
    Entry& entry = entries_[current_];
    const int index = current_;
    current_ = (current_ + 1) % kEntries;
    if (entry.countdown > 0) {
      // Each skip uses up one visit. An entry with countdown 20 is passed over on its next 20
      // visits.
      --entry.countdown;
    } else {
      chosen = index;
    }
  }
  if (chosen < 0) {
    // Every entry was backing off. All back-off is cleared so the next call can pick one, and this
    // call answers with address 0.
    for (Entry& entry : entries_) entry.backoff = entry.countdown = 0;
    return {};
  }
  // The resolved address is cached. A name is looked up only the first time its entry is chosen.
  if (entries_[chosen].resolved == 0) {
    const std::string host = entries_[chosen].host;
    // The resolver runs without the lock. Another caller may resolve the same entry meanwhile, so
    // the entry is looked up again and re-checked after relocking, and the first address stored is
    // kept.
    lock.unlock();
    const std::uint32_t address = resolver_(host);
    lock.lock();
    Entry& entry = entries_[chosen];
    // A failed lookup caches the fallback address, so this class does not try that name again.
    if (entry.resolved == 0) entry.resolved = address != 0 ? address : entry.fallback;
  }
  return {entries_[chosen].resolved, chosen};
}

int ProxyIP::EntryOf(const RedirectorChoice& choice) const {
  if (choice.entry >= 0 && choice.entry < kEntries) return choice.entry;
  if (choice.address == 0) return -1;
  // A caller-given address is matched first to the entry of the last good address, then to the
  // first entry resolved to it.
  if (lastGood_.address == choice.address && lastGood_.entry >= 0) return lastGood_.entry;
  for (int i = 0; i < kEntries; ++i) {
    if (entries_[i].resolved == choice.address) return i;
  }
  return -1;
}

void ProxyIP::ReportSuccess(const RedirectorChoice& choice) {
  std::lock_guard lock(lock_);
  const int entry = EntryOf(choice);
  // The address becomes the last good one even when it matches no entry; the entry field is then
  // -1.
  lastGood_ = {choice.address, entry};
  if (entry >= 0) entries_[entry].backoff = entries_[entry].countdown = 0;
}

void ProxyIP::ReportFailure(const RedirectorChoice& choice) {
  std::lock_guard lock(lock_);
  const int entry = EntryOf(choice);
  if (lastGood_.address == choice.address) lastGood_ = {};
  if (entry < 0) return;
  Entry& e = entries_[entry];
  // Back-off grows 20, 40, 60 and so on, capped at 500. The countdown restarts at the new value.
  e.backoff = std::min(e.backoff + kBackoffStep, kBackoffLimit);
  e.countdown = e.backoff;
}

std::uint32_t ProxyIP::GetLastGoodIP() const {
  std::lock_guard lock(lock_);
  return lastGood_.address;
}

std::string ProxyIP::HostName(int entry) const {
  std::lock_guard lock(lock_);
  // at() throws std::out_of_range for an entry outside 0..2.
  return entries_.at(entry).host;
}

std::uint32_t ProxyIP::FallbackAddress(int entry) const {
  std::lock_guard lock(lock_);
  return entries_.at(entry).fallback;
}

int ProxyIP::Countdown(int entry) const {
  std::lock_guard lock(lock_);
  return entries_.at(entry).countdown;
}
