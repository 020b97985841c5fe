#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Tools/FirewallBackend.h"
#include "foundation/NetworkSource.h"
#include "platform/InstanceSlot.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"

// One adapter of the PC.
struct NetworkAdapter {
  std::string macText;  // lower-case hexadecimal, at most 12 digits
  std::uint32_t type = 0;
  bool dhcpEnabled = false;
  std::vector<std::string> addresses;  // IPv4 address texts
  std::string gateway;                 // its default route's gateway, "" when none
};

using MACBytes = std::array<std::uint8_t, 6>;

// The window message the redirector test reports with.
inline constexpr unsigned kWM_NETDIAG_RESULT = 0x80C8;

// Receives the redirector test's progress: (row 1..3, 2 testing / 1 answered /
// -1 not), (-1, 0) when done, or (0, 0, text) for a text line. Called on the
// test's worker thread with progressLock_ held, so nothing arrives after the
// test is switched off; it must not wait for the thread that switches it off.
// The text is the receiver's own copy.
using NetDiagProgress = std::function<void(int wParam, long lParam, const std::string& text)>;
// The next redirector to test, an IPv4 address in network byte order; 0 when
// there is none.
using RedirectorChooser = std::function<std::uint32_t(int number)>;

inline constexpr std::uint16_t kRedirectorTestPort = 80;
inline constexpr int kRedirectorConnectMs = 15000;

// What one run of the redirector test uses.
struct RedirectorTest {
  NetDiagProgress progress;        // the progress window; none: nothing sent
  RedirectorChooser nextRedirector;  // none: every row fails
  std::uint16_t port = kRedirectorTestPort;
  int connectTimeoutMs = kRedirectorConnectMs;
};

// The engine's view of the PC's own network identity: host name, IPv4
// addresses, adapters and their MACs, the DHCP flag, the MAC this receiver is
// known by ("PC_ORVALINK_MAC_"), the web port ("WEBPORT_") and two web
// addresses, plus the network diagnostics. One per process (gpNetwork).
//
// The identity is read on the constructing thread and only read afterwards,
// except the adapter MAC, which ChooseAdapterMAC and SetAdapterMAC rewrite
// while other threads read it (macLock_ guards it), the web addresses
// (urlLock_) and the web port (atomic), which the console sets. progressLock_
// guards the progress window. No lock is held while another is taken.
class Network {
 public:
  // Registers the object as gpNetwork when that is empty, then Reset,
  // LoadAdapters, LoadOwnMAC, LoadWebPort and reads "GETCODEURL_" and
  // "ODPRIVATEURL_". `source`, `firewall` and `clock` (the redirector
  // test's connect time limit) must outlive the object.
  explicit Network(NetworkSource& source = DefaultNetworkSource(),
                   FirewallBackend& firewall = ShippedFirewallBackend(),
                   platform::SteadyClock& clock = platform::RealSteadyClock());
  // Stops a running redirector test, frees the adapters, clears gpNetwork
  // when it names this object.
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Clears every text, the DHCP flag, both MACs and the two web addresses,
  // and frees the adapter list.
  void Reset();
  void ClearAdapters();
  // Reads the network parameters and the adapters, then ChooseAdapterMAC. A
  // failed query leaves what it would have filled empty. The DHCP flag is
  // only ever set here; Reset alone clears it. The address text, first
  // address, mask and gateway describe the adapter the receiver uses: the
  // first that carries the listening address "PCSLISTEN_IP_", else the
  // first with an IPv4 address (adapters without one are skipped). The
  // first address is the listening address itself whenever the listeners
  // bind one address, else the used adapter's first.
  void LoadAdapters();
  // The adapter MAC, by which this receiver's site row is found, becomes
  // that of the adapter that carries the one address the listeners bind
  // ("PCSLISTEN_IP_"), wherever it is listed, so that receivers on
  // addresses of different adapters are different sites. When the
  // listeners bind every address, or one that no adapter carries (a
  // loopback address), it is the first Ethernet adapter that carries the
  // default route, else the first Ethernet adapter. An adapter whose MAC is
  // all zeros is never chosen. Empty (bytes all 0) when none qualifies.
  void ChooseAdapterMAC();
  // Stores at most 12 characters of `macText` and its 6 bytes (all 0 when
  // the text is not 12 hexadecimal digits).
  void SetAdapterMAC(const std::string& macText);
  // Reads "PC_ORVALINK_MAC_" (12 characters, default "000000000000").
  void LoadOwnMAC();

  std::string GetHostName() const { return hostName_; }
  // The IPv4 addresses, one per line, no newline after the last.
  std::string GetIPAddressList() const { return addressText_; }
  std::string GetFirstIPAddress() const { return firstAddress_; }
  std::string GetSubnetMask() const { return subnetMask_; }
  std::string GetGateway() const { return gateway_; }
  std::string GetDNSServer() const { return dnsServer_; }
  const std::vector<NetworkAdapter>& GetAdapters() const { return adapters_; }
  std::string GetPCMAC() const { return pcMacText_; }
  MACBytes GetPCMACBytes() const { return pcMacBytes_; }
  std::string GetAdapterMAC() const;
  MACBytes GetAdapterMACBytes() const;
  bool IsDHCPEnabled() const { return dhcpEnabled_; }

  // "WEBPORT_", default 443; a value outside 1..65535 becomes 443 and is
  // written back. Returns the port.
  std::uint16_t LoadWebPort();
  std::uint16_t GetWebPort() const { return webPort_.load(); }
  // Stores and writes a port of 1..65535; 0 is ignored.
  void SetWebPort(std::uint16_t port);

  std::string GetCodeURL() const;
  // Ignores an empty text and the current value; otherwise stores up to 1023
  // characters and writes "GETCODEURL_". Returns 1 when stored, else 0.
  int SetGetCodeURL(const std::string& url);
  std::string GetODPrivateURL() const;
  // Ignores the current value (an empty text is stored); otherwise stores up
  // to 1023 characters and writes "ODPRIVATEURL_".
  void SetODPrivateURL(const std::string& url);

  // The firewall step for the program at `programPath` under `name`: true
  // when the firewall is off or lets the program through; false when it
  // cannot be reached or the program cannot be authorised.
  bool AuthorizeInFirewall(const std::string& programPath, const std::string& name);

  // True when at least one network interface is operational.
  bool IsConnected();

  // on: stores the progress window and runs TestRedirectors on a worker
  // thread (a test still running is stopped first); off: clears the progress
  // window and stops the test. Returns at once.
  void RunRedirectorTest(bool on, RedirectorTest test = {});
  // Tests three successive choices of `nextRedirector` on `port`, reporting
  // each row and the end through the progress window. Always true.
  bool TestRedirectors(const RedirectorTest& test,
                       platform::StoppableThread::Control* control = nullptr);
  // 0 when a TCP connect to address:port succeeds within timeoutMs (by the
  // object's steady clock), -1
  // otherwise (also for the address 0.0.0.0, which names no redirector). A
  // refused connect is a failure. `control`, when given, ends the wait early
  // on a stop request.
  int TestRedirector(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                     int timeoutMs = kRedirectorConnectMs,
                     platform::StoppableThread::Control* control = nullptr);
  // Hands (wParam, lParam) or a text line to the progress window, if any.
  void PostTestProgress(int wParam, long lParam);
  void PostTestProgress(const std::string& text);

 private:
  void DescribeAdapterInUse(const std::vector<AdapterInfo>& adapters);

  NetworkSource& source_;
  FirewallBackend& firewall_;
  platform::SteadyClock& clock_;

  std::string hostName_;      // at most 128 characters
  std::string addressText_;   // at most 1023 characters
  std::string firstAddress_;  // at most 16 characters
  std::string subnetMask_;    // at most 16 characters
  bool dhcpEnabled_ = false;
  std::string gateway_;    // at most 16 characters
  std::string dnsServer_;  // at most 16 characters
  std::vector<NetworkAdapter> adapters_;
  std::atomic<std::uint16_t> webPort_{443};
  std::string pcMacText_;  // 12 hexadecimal digits
  MACBytes pcMacBytes_{};

  mutable std::mutex macLock_;  // guards adapterMacText_ and adapterMacBytes_
  std::string adapterMacText_;
  MACBytes adapterMacBytes_{};

  mutable std::mutex urlLock_;  // guards getCodeUrl_ and odPrivateUrl_
  std::string getCodeUrl_;      // at most 1023 characters
  std::string odPrivateUrl_;    // at most 1023 characters

  mutable std::mutex progressLock_;  // guards progress_
  NetDiagProgress progress_;

  platform::StoppableThread testThread_;  // the redirector test's worker
};

// The process's one Network, set and cleared by its constructor and
// destructor (engine start and delete); null when none exists.
extern platform::InstanceSlot<Network> gpNetwork;
