#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class ConfigFile;

// Resolves a host name to its first IPv4 address (network byte order); 0
// when it cannot. Tests map names to loopback addresses.
using ProxyResolver = std::function<std::uint32_t(const std::string& host)>;
// The real resolver: getaddrinfo, IPv4 only.
std::uint32_t ResolveHostIPv4(const std::string& host);

// A redirector chosen for one connect: its address (network byte order, 0
// for none) and its entry (0..2; -1 for an address given by the caller).
struct RedirectorChoice {
  std::uint32_t address = 0;
  int entry = -1;
};

// The three redirectors, round robin with back-off, and the last one that
// completed a connect exchange.
//
// Lock: lock_ guards every field; it is released while a host name is
// resolved, so a slow name server holds up no other caller.
class ProxyIP {
 public:
  static constexpr int kEntries = 3;
  static constexpr int kBackoffStep = 20;
  static constexpr int kBackoffLimit = 500;

  // Reads "REDIRECTOR_1_1".."REDIRECTOR_1_3" from `config` over the built-in
  // defaults; the current index starts at `utcSeconds` mod 3. `resolver`
  // must not be empty.
  ProxyIP(const ConfigFile& config, ProxyResolver resolver, std::int64_t utcSeconds);
  ProxyIP(const ProxyIP&) = delete;
  ProxyIP& operator=(const ProxyIP&) = delete;

  // The next redirector from the current index: an entry still in back-off
  // is skipped (its countdown drops by one), the first other one is taken
  // and resolved once (its fallback address when that fails). When every
  // entry was skipped, all back-off is cleared and the address is 0.
  RedirectorChoice SelectRedirector(std::uint16_t port);
  // Success: the address becomes the last good one and its entry's back-off
  // ends. Failure: the last good address is cleared when it is this one, and
  // the entry's back-off grows by 20 up to 500, skipping it for that many
  // visits. A choice without entry is matched to the entry of the last good
  // address, else to the first entry resolved to that address.
  void ReportSuccess(const RedirectorChoice& choice);
  void ReportFailure(const RedirectorChoice& choice);
  std::uint32_t GetLastGoodIP() const;

  // For diagnostics and tests: an entry's host name, fallback address and
  // back-off countdown.
  std::string HostName(int entry) const;
  std::uint32_t FallbackAddress(int entry) const;
  int Countdown(int entry) const;

 private:
  struct Entry {
    std::string host;  // at most 29 characters
    std::uint32_t fallback = 0;
    std::uint32_t resolved = 0;
    int backoff = 0;
    int countdown = 0;
  };
  // Requires lock_. The entry a choice means, or -1.
  int EntryOf(const RedirectorChoice& choice) const;

  const ProxyResolver resolver_;
  mutable std::mutex lock_;
  std::array<Entry, kEntries> entries_;
  int current_ = 0;
  RedirectorChoice lastGood_;
};

// Parses a redirector setting "address:anything;host:anything" into its
// fallback address (255.255.255.255 when the address does not parse) and
// host name (at most 29 characters). False, changing nothing, for a setting
// without a colon.
bool ParseRedirectorSetting(const std::string& setting, std::uint32_t& fallback,
                            std::string& host);
