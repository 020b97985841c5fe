#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "CentralStation/NetService/LinkEncoders.h"
#include "CentralStation/NetService/LinkPacket.h"
#include "CentralStation/Receiver/ReceiverIdentity.h"

// The request link's settings: this receiver's identity at the network
// service, the secondary identity, the supervision and old-alarm times, the
// registered flag and the server override, each read from the ini file and
// written back on a change. Every call takes settingsLock_, which guards
// every field; the link may call while it holds its queue lock, and only
// the ini file's own lock is taken under it (a change is written while it
// is held).
class LinkSettings {
 public:
  LinkSettings() = default;
  LinkSettings(const LinkSettings&) = delete;
  LinkSettings& operator=(const LinkSettings&) = delete;

  // Reads every setting of the link from the ini file.
  void Load();

  // This receiver's identity at the service.
  ReceiverIdentity Identity() const;
  // What a request is built from, read at once: the identity, the
  // registration's secondary identity (0xFFFF each when off) and
  // supervision times, and the old-alarm time.
  void ReadRequestFields(ReceiverIdentity& id, LinkRegistrationFields& registration,
                         LinkTime& oldAlarm) const;

  int GetRegistered() const;
  // Stores 0 or 1, writing "OVLREGISTERED_" only on a change.
  void SetRegistered(int registered);
  // Stores and writes `registered` even when unchanged (the service's
  // answer decides what the file holds).
  void StoreRegistered(int registered);
  // Clears the flag in memory only, as a registration request does.
  void ForgetRegistered();

  LinkTime GetSupvOpen() const;
  // On a change stores and writes "OVLSUPVOPEN_"; true when it changed.
  bool SetSupvOpen(const LinkTime& time);
  LinkTime GetOldAlarm() const;
  void SetOldAlarm(const LinkTime& time);
  // Each on a change: stores, writes (account decimal, city and CSID as
  // "%04x") and clears the registered flag.
  void SetPrimaryAccount(std::uint16_t account);
  void SetPrimaryCity(std::uint16_t city);
  void SetPrimaryCSID(std::uint16_t csid);
  std::uint16_t GetReceiverNumber() const;
  // Ignored above 153 or unchanged; written with all its digits ("%02d").
  void SetReceiverNumber(std::uint16_t number);
  std::uint16_t GetGroupNumber() const;
  // Ignored above 2457 or unchanged; written with all its digits ("%03d").
  void SetGroupNumber(std::uint16_t number);
  std::string GetRedirOver() const;
  // How "REDIROVER_" was read: 0 found, 1 no such key.
  int GetRedirOverStatus() const;

 private:
  mutable std::mutex settingsLock_;
  ReceiverIdentity identity_;
  std::uint16_t secondaryAccount_ = 0xFFFF, secondaryCity_ = 0xFFFF, secondaryCSID_ = 0xFFFF;
  bool secondOn_ = false;
  LinkTime supvOpen_{24, 0, 0}, supvClose_{24, 0, 0}, oldAlarm_{0, 10, 0};
  int registered_ = 0;
  std::string redirOver_;
  int redirOverStatus_ = 1;
};
