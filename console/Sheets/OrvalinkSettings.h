#pragma once
#include <cstdint>

#include "CentralStation/NetService/LinkPacket.h"
#include "console/Sheets/OrvalinkAccount.h"

// What the network-service sheet reads and writes of the engine objects:
// the link object's identity, times and registration, the station's
// receive mode and link state, and the site registration. The real one
// skips what has no engine object.
class OrvalinkSettings {
 public:
  virtual ~OrvalinkSettings() = default;
  virtual bool HasLink() const = 0;
  virtual OwnAccount Identity() const = 0;
  virtual void SetIdentity(const OwnAccount& a) = 0;  // the five setters
  virtual LinkTime GetSupvOpen() const = 0;
  virtual void SetSupvOpen(const LinkTime& t) = 0;
  virtual LinkTime GetOldAlarm() const = 0;
  virtual void SetOldAlarm(const LinkTime& t) = 0;
  virtual bool Registered() const = 0;
  // The session toward the service is up.
  virtual bool LinkUp() const = 0;
  virtual int GetReceiveMode() const = 0;
  virtual void SetReceiveMode(int mode) = 0;
  // RegSite's result (0 registered, 4 account in use, others failures).
  virtual int RegSite(const OwnAccount& a) = 0;
  virtual void SendRegistration() = 0;
  virtual void SendTestAlarm() = 0;
  virtual void SetPIN(std::uint16_t pin) = 0;
};

class EngineOrvalinkSettings final : public OrvalinkSettings {
 public:
  bool HasLink() const override;
  OwnAccount Identity() const override;
  void SetIdentity(const OwnAccount& a) override;
  LinkTime GetSupvOpen() const override;
  void SetSupvOpen(const LinkTime& t) override;
  LinkTime GetOldAlarm() const override;
  void SetOldAlarm(const LinkTime& t) override;
  bool Registered() const override;
  bool LinkUp() const override;
  int GetReceiveMode() const override;
  void SetReceiveMode(int mode) override;
  int RegSite(const OwnAccount& a) override;
  void SendRegistration() override;
  void SendTestAlarm() override;
  void SetPIN(std::uint16_t pin) override;
};
