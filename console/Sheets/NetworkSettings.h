#pragma once
#include <string>

class FirewallBackend;

// What the network sheet reads and writes: the communicator listeners'
// and the control server's address and port, the web port, the direct
// mode's private server, this PC's identity and the receive mode. The real
// one skips what has no engine object.
class NetworkSettings {
 public:
  virtual ~NetworkSettings() = default;
  virtual bool HasNetwork() const = 0;
  virtual bool HasPCSProtocol() const = 0;
  virtual bool HasControlServer() const = 0;
  virtual std::string GetODPrivateURL() const = 0;
  virtual void SetODPrivateURL(const std::string& url) = 0;  // ODPRIVATEURL_
  virtual std::string GetHostName() const = 0;
  virtual int GetWebPort() const = 0;
  virtual void SetWebPort(int port) = 0;                     // WEBPORT_ (0 ignored)
  virtual std::string GetPCMAC() const = 0;                  // PC_ORVALINK_MAC_
  // The MAC of the adapter the receiver's site is registered by; "" when
  // none qualifies (Network::ChooseAdapterMAC).
  virtual std::string GetAdapterMAC() const = 0;
  virtual std::string GetIPAddressList() const = 0;
  virtual int GetListenPort() const = 0;
  virtual void SetListeningPort(int port) = 0;               // PCSLISTEN_PORT_
  virtual std::string GetListeningIP() const = 0;
  virtual void SetListeningIP(const std::string& ip) = 0;    // PCSLISTEN_IP_
  virtual int GetControlPort() const = 0;
  virtual void SetControlServerPort(int port) = 0;           // PCSCONTROL_SERVER_PORT_
  virtual std::string GetControlIP() const = 0;
  virtual void SetControlServerIP(const std::string& ip) = 0;  // PCSCONTROL_SERVER_IP_
  virtual int GetReceiveMode() const = 0;
  // Whether the firewall may block this program: on, and the program not
  // among its enabled entries, or it cannot be asked. Only reads.
  virtual bool FirewallBlocking() const = 0;
};

class EngineNetworkSettings final : public NetworkSettings {
 public:
  bool HasNetwork() const override;
  bool HasPCSProtocol() const override;
  bool HasControlServer() const override;
  std::string GetODPrivateURL() const override;
  void SetODPrivateURL(const std::string& url) override;
  std::string GetHostName() const override;
  int GetWebPort() const override;
  void SetWebPort(int port) override;
  std::string GetPCMAC() const override;
  std::string GetAdapterMAC() const override;
  std::string GetIPAddressList() const override;
  int GetListenPort() const override;
  void SetListeningPort(int port) override;
  std::string GetListeningIP() const override;
  void SetListeningIP(const std::string& ip) override;
  int GetControlPort() const override;
  void SetControlServerPort(int port) override;
  std::string GetControlIP() const override;
  void SetControlServerIP(const std::string& ip) override;
  int GetReceiveMode() const override;
  bool FirewallBlocking() const override;
};

// The read-only firewall check behind FirewallBlocking, for `path`.
bool FirewallMayBlock(FirewallBackend& backend, const std::string& path);

// The private server's address as typed: empty (clears it), a dotted IPv4
// address or a host name (letters, digits, "-" and "." only). No scheme,
// path, blank or line break is taken: the console builds the web address
// itself when it opens the page.
bool IsPrivateServerAddress(const std::string& text);
