/*
 * Gathers the machine's network facts and keeps a few settings stored in the config file. The
 * constructor registers the object in gpNetwork, clears its state, and loads the adapters from the
 * NetworkSource plus the configured own MAC, web port and two URLs. LoadAdapters copies each
 * adapter, then DescribeAdapterInUse fills the address, mask and gateway texts and
 * ChooseAdapterMAC picks a MAC by ranked rules. The adapter MAC and the URLs each have their own
 * mutex for readers on other threads. The redirector test runs on testThread_ and reports through
 * a progress callback held under progressLock_.
 */
#include "foundation/Network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tools/clsFW.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/HexText.h"
#include "foundation/TextBounds.h"
#include "platform/ClientSocket.h"
#include "platform/ListeningSocket.h"

platform::InstanceSlot<Network> gpNetwork;

namespace {

constexpr std::size_t kHostNameMax = 128;
constexpr std::size_t kAddressTextMax = 1023;
constexpr std::size_t kShortTextMax = 16;
constexpr std::size_t kMacTextMax = 12;
// One less than the config buffer size, leaving room for its terminator.
constexpr std::size_t kUrlMax = kSizeUrl - 1;
// Connect waits are split into 100 ms slices so a stop request is noticed within about that time.
constexpr int kPollSliceMs = 100;
constexpr int kRedirectorRows = 3;

std::string Cut(const std::string& text, std::size_t maxBytes) {
  return std::string(CutUtf8(text, maxBytes));
}

// The 6 bytes of a MAC text; a short or malformed text gives zeros.
MACBytes MacBytesOf(const std::string& text) {
  MACBytes bytes{};
  MACTextToBytes(text, bytes.data());
  return bytes;
}

// Two lower-case hex digits per byte, cut to 12 characters: bytes 00 1A 2B 3C 4D 5E give
// "001a2b3c4d5e". A longer hardware address keeps only its first 6 bytes' text.
std::string MacTextOf(const std::vector<std::uint8_t>& address) {
  std::string text;
  for (const std::uint8_t byte : address) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text.substr(0, kMacTextMax);
}

std::string ReadText(const char* key, std::size_t size, const char* def) {
  // The buffer starts zero-filled; the returned string ends at its first NUL.
  std::vector<char> buffer(size, '\0');
  ConfigFile().ReadString(key, buffer.data(), buffer.size(), def, nullptr);
  return buffer.data();
}

std::string TrimTrailingBlanks(std::string text) {
  // For an empty or all-blank text, find_last_not_of returns npos, and npos + 1 wraps to 0, so
  // everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The one address the communicator listeners bind ("PCSLISTEN_IP_" as they
// read it), as dotted text; "" when they bind every address or the text is
// no address.
std::string BoundListenAddress() {
  const std::string text =
      TrimTrailingBlanks(ReadText(kKeyPcsListenIp, kSizePcsListenIp, kDefaultPcsListenIp));
  in_addr_t address = 0;
  if (!platform::ListenAddress(text, &address) || address == htonl(INADDR_ANY)) return "";
  char dotted[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, dotted, sizeof dotted) == nullptr) return "";
  return dotted;
}

}  // namespace

Network::Network(NetworkSource& source, FirewallBackend& firewall, platform::SteadyClock& clock)
    : source_(source), firewall_(firewall), clock_(clock) {
  // Registered before the loads, and released last in the destructor.
  gpNetwork.Claim(this);
  Reset();
  LoadAdapters();
  LoadOwnMAC();
  LoadWebPort();
  // gpNetwork already holds this object, so the URLs are written under urlLock_, as the setters
  // write them.
  std::lock_guard lock(urlLock_);
  getCodeUrl_ = ReadText(kKeyGetCodeUrl, kSizeUrl, nullptr);
  odPrivateUrl_ = ReadText(kKeyOdPrivateUrl, kSizeUrl, nullptr);
}

Network::~Network() {
  // Stops a running test thread, whose lambda captures this, before the adapters are cleared and
  // the slot is released.
  RunRedirectorTest(false);
  ClearAdapters();
  gpNetwork.Release(this);
}

void Network::Reset() {
  hostName_.clear();
  addressText_.clear();
  firstAddress_.clear();
  subnetMask_.clear();
  dhcpEnabled_ = false;
  gateway_.clear();
  dnsServer_.clear();
  pcMacText_.clear();
  pcMacBytes_ = {};
  {
    std::lock_guard lock(macLock_);
    adapterMacText_.clear();
    adapterMacBytes_ = {};
  }
  {
    std::lock_guard lock(urlLock_);
    getCodeUrl_.clear();
    odPrivateUrl_.clear();
  }
  ClearAdapters();
}

void Network::ClearAdapters() { adapters_.clear(); }

void Network::LoadAdapters() {
  ClearAdapters();
  NetworkParams params;
  // If the parameters cannot be read, the texts keep their cleared values and no adapters are
  // listed.
  if (!source_.GetNetworkParams(params)) return;
  hostName_ = Cut(params.hostName, kHostNameMax);
  // 16 bytes holds one dotted IPv4 address of at most 15 characters.
  dnsServer_ = Cut(params.dnsServer, kShortTextMax);

  std::vector<AdapterInfo> adapters;
  // If the adapter list fails, the host name and DNS server are already set.
  if (!source_.GetAdapters(adapters)) return;
  for (const AdapterInfo& info : adapters) {
    // Only set to true here; Reset is what clears it.
    if (info.dhcpEnabled) dhcpEnabled_ = true;
    adapters_.push_back({MacTextOf(info.hardwareAddress), info.type, info.dhcpEnabled,
                         info.addresses, info.gateway});
  }
  // Works on the source's list because the stored NetworkAdapter copies do not keep the mask.
  DescribeAdapterInUse(adapters);
  ChooseAdapterMAC();
}

void Network::DescribeAdapterInUse(const std::vector<AdapterInfo>& adapters) {
  const std::string listenIp = BoundListenAddress();
  // An empty listenIp matches no adapter, so the search falls back to the first adapter that has
  // any address.
  const auto carriesListenIp = [&](const AdapterInfo& info) {
    return !listenIp.empty() &&
           std::find(info.addresses.begin(), info.addresses.end(), listenIp) != info.addresses.end();
  };
  auto used = std::find_if(adapters.begin(), adapters.end(), carriesListenIp);
  if (used == adapters.end()) {
    used = std::find_if(adapters.begin(), adapters.end(),
                        [](const AdapterInfo& info) { return !info.addresses.empty(); });
  }
  if (used != adapters.end()) {
    std::string text;
    for (const std::string& address : used->addresses) {
      if (!text.empty()) text += '\n';
      text += address;
    }
    addressText_ = Cut(text, kAddressTextMax);
    subnetMask_ = Cut(used->mask, kShortTextMax);
    gateway_ = Cut(used->gateway, kShortTextMax);
    // used has at least one address here, because both searches require one.
    firstAddress_ = Cut(used->addresses.front(), kShortTextMax);
  }
  // The listeners' own address is the one partners and the site row know
  // this receiver by, also where no adapter lists it (a loopback address).
  if (!listenIp.empty()) firstAddress_ = listenIp;
}

void Network::ChooseAdapterMAC() {
  const std::string listenIp = BoundListenAddress();
  // An all-zero MAC (a loopback-like link) names no machine.
  const auto named = [](const NetworkAdapter& a) {
    // "000000000000", and also an empty text, has no character other than '0', so it counts as no
    // MAC.
    return a.macText.find_first_not_of('0') != std::string::npos;
  };
  const auto ethernet = [&](const NetworkAdapter& a) {
    return named(a) && a.type == kAdapterTypeEthernet;
  };
  // The rules are tried in order, and the first adapter matching the earliest rule wins. First
  // comes the adapter carrying the listen address, then an Ethernet adapter with a gateway, then
  // any Ethernet adapter. If nothing matches, chosen stays "" and zero bytes are stored.
  const std::function<bool(const NetworkAdapter&)> rules[] = {
      [&](const NetworkAdapter& a) {
        return named(a) && !listenIp.empty() &&
               std::find(a.addresses.begin(), a.addresses.end(), listenIp) != a.addresses.end();
      },
      [&](const NetworkAdapter& a) { return ethernet(a) && !a.gateway.empty(); },
      ethernet,
  };
  std::string chosen;
  for (const auto& rule : rules) {
    const auto it = std::find_if(adapters_.begin(), adapters_.end(), rule);
    if (it == adapters_.end()) continue;
    chosen = it->macText;
    break;
  }
  SetAdapterMAC(chosen);
}

void Network::SetAdapterMAC(const std::string& macText) {
  // The bytes are derived outside the lock; only the two assignments are under macLock_, so
  // readers see the text and bytes change together.
  const std::string text = macText.substr(0, kMacTextMax);
  const MACBytes bytes = MacBytesOf(text);
  std::lock_guard lock(macLock_);
  adapterMacText_ = text;
  adapterMacBytes_ = bytes;
}

std::string Network::GetAdapterMAC() const {
  std::lock_guard lock(macLock_);
  return adapterMacText_;
}

MACBytes Network::GetAdapterMACBytes() const {
  std::lock_guard lock(macLock_);
  return adapterMacBytes_;
}

void Network::LoadOwnMAC() {
  // The own MAC comes from the config file, not from the adapters.
  pcMacText_ = ReadText(kKeyPcOrvalinkMac, kSizePcOrvalinkMac, kDefaultPcOrvalinkMac);
  pcMacBytes_ = MacBytesOf(pcMacText_);
}

std::uint16_t Network::LoadWebPort() {
  ConfigFile config;
  std::int32_t port = config.ReadInteger(kKeyWebPort, kDefaultWebPort);
  // An out-of-range port such as 0 or 70000 is replaced by the default, which is written back to
  // the config.
  if (port < 1 || port > 65535) {
    port = kDefaultWebPort;
    config.WriteInteger(kKeyWebPort, port);
  }
  webPort_ = static_cast<std::uint16_t>(port);
  return webPort_;
}

void Network::SetWebPort(std::uint16_t port) {
  // Port 0 is ignored and nothing is written.
  if (port == 0) return;
  webPort_ = port;
  ConfigFile().WriteInteger(kKeyWebPort, port);
}

std::string Network::GetCodeURL() const {
  std::lock_guard lock(urlLock_);
  return getCodeUrl_;
}

int Network::SetGetCodeURL(const std::string& url) {
  const std::string value = Cut(url, kUrlMax);
  {
    std::lock_guard lock(urlLock_);
    // An empty or unchanged URL returns 0 without a config write. A return of 1 means the new
    // value was stored and written.
    if (value.empty() || value == getCodeUrl_) return 0;
    getCodeUrl_ = value;
  }
  ConfigFile().WriteString(kKeyGetCodeUrl, value.c_str(), value.size());
  return 1;
}

std::string Network::GetODPrivateURL() const {
  std::lock_guard lock(urlLock_);
  return odPrivateUrl_;
}

void Network::SetODPrivateURL(const std::string& url) {
  const std::string value = Cut(url, kUrlMax);
  {
    std::lock_guard lock(urlLock_);
    // Unlike SetGetCodeURL, an empty value is stored and written, which clears the URL.
    if (value == odPrivateUrl_) return;
    odPrivateUrl_ = value;
  }
  ConfigFile().WriteString(kKeyOdPrivateUrl, value.c_str(), value.size());
}

bool Network::AuthorizeInFirewall(const std::string& programPath, const std::string& name) {
  return AuthorizeProgramInFirewall(firewall_, programPath, name);
}

bool Network::IsConnected() { return source_.AnyInterfaceUp(); }

void Network::RunRedirectorTest(bool on, RedirectorTest test) {
  {
    std::lock_guard lock(progressLock_);
    // The callback is swapped before the old thread is stopped, so the old thread's last posts
    // reach the new callback, or none when the test is turned off. Stopping before starting keeps
    // at most one test running.
    progress_ = on ? test.progress : NetDiagProgress();
  }
  testThread_.Stop();
  if (!on) return;
  testThread_.Start("Redirector Test",
                    [this, test = std::move(test)](platform::StoppableThread::Control& control) {
                      TestRedirectors(test, &control);
                    });
}

bool Network::TestRedirectors(const RedirectorTest& test,
                              platform::StoppableThread::Control* control) {
  // For each of 3 rows, (row, 2) is posted before the test and (row, 1) or (row, -1) after it,
  // then (-1, 0) at the end. A stop request returns without the final post.
  for (int row = 1; row <= kRedirectorRows; ++row) {
    if (control != nullptr && control->StopRequested()) return true;
    PostTestProgress(row, 2);
    // Without nextRedirector the address is 0, which TestRedirector reports as a failure.
    const std::uint32_t address = test.nextRedirector ? test.nextRedirector(row) : 0;
    std::array<std::uint8_t, 4> bytes{};
    // Copies the value's bytes in memory order; TestRedirector copies them back into peer, so
    // Connect gets the same value that nextRedirector returned.
    std::memcpy(bytes.data(), &address, bytes.size());
    const int result = TestRedirector(bytes, test.port, test.connectTimeoutMs, control);
    PostTestProgress(row, result == 0 ? 1 : -1);
  }
  PostTestProgress(-1, 0);
  return true;
}

int Network::TestRedirector(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                            int timeoutMs, platform::StoppableThread::Control* control) {
  char text[48];
  std::snprintf(text, sizeof text, "Testing Redir %d.%d.%d.%d", address[0], address[1],
                address[2], address[3]);
  PostTestProgress(text);
  // An all-zero address fails without a connect attempt.
  if (address == std::array<std::uint8_t, 4>{}) return -1;

  in_addr_t peer = 0;
  std::memcpy(&peer, address.data(), address.size());
  // Waited in slices so a stop request ends the test early.
  const platform::Deadline deadline = platform::DeadlineAfter(std::max(timeoutMs, 0), clock_);
  const auto slice = [this, deadline] {
    // Each slice ends 100 ms from now or at the overall deadline, whichever comes first.
    return std::min(deadline, platform::DeadlineAfter(kPollSliceMs, clock_));
  };
  platform::UniqueFd socket;
  // The first call creates the socket; later slices continue the connect on that same socket.
  platform::ConnectResult result = platform::Connect(peer, port, -1, slice(), socket, clock_);
  while (result == platform::ConnectResult::kTimedOut && clock_.Now() < deadline) {
    if (control != nullptr && control->StopRequested()) return -1;
    result = platform::ConnectSocket(socket.Get(), peer, port, -1, slice(), clock_);
  }
  if (result != platform::ConnectResult::kConnected) return -1;
  // The test connection is reset when it closes.
  const linger noLinger{1, 0};
  // A linger of on with 0 seconds makes the close send a reset, leaving no lingering connection
  // state. The setsockopt result is ignored, and the socket closes when it goes out of scope.
  setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  return 0;
}

void Network::PostTestProgress(int wParam, long lParam) {
  std::lock_guard lock(progressLock_);
  // Runs on the test thread; the lock keeps RunRedirectorTest from swapping the callback during
  // the call.
  if (progress_) progress_(wParam, lParam, std::string());
}

void Network::PostTestProgress(const std::string& text) {
  std::lock_guard lock(progressLock_);
  if (progress_) progress_(0, 0, text);
}
