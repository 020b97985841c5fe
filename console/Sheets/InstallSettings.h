#pragma once
#include <string>

// What the install sheet reads and writes of the engine objects: the
// receiver roles of the communicator endpoint and the alarm-history option.
// The real one skips what has no engine object.
class InstallSettings {
 public:
  virtual ~InstallSettings() = default;
  virtual bool HasPCSProtocol() const = 0;
  virtual bool SharedCipher() const = 0;  // direct mode's one cipher
  virtual int GetThisRole() const = 0;
  virtual bool GetSupervision() const = 0;
  virtual int GetOtherCSRole() const = 0;
  virtual std::string GetOtherCSIP() const = 0;
  virtual void SetSupervision(bool on) = 0;            // PCSOPTIONS_1_0 bit 0
  virtual void SetThisRole(int role) = 0;              // PCSTHISCSROLE_
  virtual void SetOtherRole(int role) = 0;             // PCSOTHERCSROLE_
  virtual void SetOtherIP(const std::string& ip) = 0;  // PCSOTHERCSIP_
  virtual bool HasCentralStation() const = 0;
  virtual int GetHistorySave() const = 0;
  virtual void SetHistorySave(int option) = 0;         // ALARMHISTORY_SAVE_
  // This PC's IPv4 addresses, one per line.
  virtual std::string IPAddressList() const = 0;
};

class EngineInstallSettings final : public InstallSettings {
 public:
  bool HasPCSProtocol() const override;
  bool SharedCipher() const override;
  int GetThisRole() const override;
  bool GetSupervision() const override;
  int GetOtherCSRole() const override;
  std::string GetOtherCSIP() const override;
  void SetSupervision(bool on) override;
  void SetThisRole(int role) override;
  void SetOtherRole(int role) override;
  void SetOtherIP(const std::string& ip) override;
  bool HasCentralStation() const override;
  int GetHistorySave() const override;
  void SetHistorySave(int option) override;
  std::string IPAddressList() const override;
};
