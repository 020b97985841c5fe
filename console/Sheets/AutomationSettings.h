#pragma once
#include <string>

// The automation settings as the engine objects hold them; each setter
// writes its key of the ini file. The real one (EngineAutomationSettings)
// skips what has no engine object.
class AutomationSettings {
 public:
  virtual ~AutomationSettings() = default;
  virtual bool HasCentralStation() const = 0;
  virtual bool HasMASProtocol() const = 0;
  virtual bool GetAutomationOn() const = 0;
  virtual int GetAutomationMode() const = 0;
  virtual void SetAutomationMode(int mode) = 0;        // OVLCSFORMAT_, OVLCSAUTO_
  virtual int GetBaudRate() const = 0;
  virtual void SetBaudRate(int baud) = 0;              // OVLCSBAUD_
  virtual bool GetFailToManual() const = 0;
  virtual void SetFailToManual(bool on) = 0;           // OVLCSFAILMAN_
  virtual bool GetVPN() const = 0;
  virtual void SetVPN(bool on) = 0;                    // OVLCSVPN_
  virtual int GetRxLine() const = 0;
  virtual void SetRxLine(int line) = 0;                // OVLCSRXLINE_
  virtual int GetReportFormat() const = 0;
  virtual void SetReportFormat(int format) = 0;        // OVLREPORTFORMAT_
  virtual int GetListeningPort() const = 0;
  virtual void SetListeningPort(int port) = 0;         // AUTOLISTEN_PORT_
  virtual std::string GetListeningIP() const = 0;
  virtual void SetListeningIP(const std::string& ip) = 0;  // AUTOLISTEN_IP_
  // The connected automation client's address.
  virtual std::string GetClientIP() const = 0;
  virtual bool DhcpEnabled() const = 0;
};

class EngineAutomationSettings final : public AutomationSettings {
 public:
  bool HasCentralStation() const override;
  bool HasMASProtocol() const override;
  bool GetAutomationOn() const override;
  int GetAutomationMode() const override;
  void SetAutomationMode(int mode) override;
  int GetBaudRate() const override;
  void SetBaudRate(int baud) override;
  bool GetFailToManual() const override;
  void SetFailToManual(bool on) override;
  bool GetVPN() const override;
  void SetVPN(bool on) override;
  int GetRxLine() const override;
  void SetRxLine(int line) override;
  int GetReportFormat() const override;
  void SetReportFormat(int format) override;
  int GetListeningPort() const override;
  void SetListeningPort(int port) override;
  std::string GetListeningIP() const override;
  void SetListeningIP(const std::string& ip) override;
  std::string GetClientIP() const override;
  bool DhcpEnabled() const override;
};

// A listening address as typed: a dotted IPv4 address, or exactly
// "localhost"/"loopback", which mean 127.0.0.1. False for anything else
// (there is no fall-back to every address). `out` gets the address.
bool ListeningAddress(const std::string& text, std::string& out);
