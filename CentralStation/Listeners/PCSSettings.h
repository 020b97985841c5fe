#pragma once
#include <cstddef>
#include <mutex>
#include <string>

// The communicator endpoint's settings (section NETWORKCFG of the ini
// file): this receiver's role and its partner's, supervision, the check-in
// rate, the listening address and port, the listener options, recovery
// mode, the installer code, and the shared-cipher and QOS flags of the
// direct mode. Setters write their key when the value changes.
//
// settingsLock_ guards every field; the listener and worker threads read
// through the getters. Only the ini file's own lock is taken under it (the
// roles are read from the file while it is held).
// An IPv4 address in text: at most 15 characters.
inline constexpr std::size_t kAddressChars = 15;

class PCSSettings {
 public:
  PCSSettings() = default;
  PCSSettings(const PCSSettings&) = delete;
  PCSSettings& operator=(const PCSSettings&) = delete;

  // Reads every setting from the ini file.
  void Load();
  // Roles, partner and supervision per the build and the direct mode.
  void ReadRoles();
  // PCSLISTEN_PORT_; a value outside 1..65535 becomes 80, written back.
  void ReadListenPort();
  int ReadSuperRate();

  void SetThisRole(int role);
  void SetOtherRole(int role);
  void SetOtherIP(const char* text);
  void SetSupervision(bool on);
  void SetSiteSupervision(bool on);
  void SetSuperRate(int seconds);
  // Store and write the listening port and address; the endpoint restarts
  // its listeners around them (PCSProtocol::SetListeningPort, …IP).
  void StoreListenPort(int port);
  void StoreListenIP(const std::string& ip);
  // Stores the flag and raises the installer-changed event E628 (outside
  // monitor mode, when the network helper and the alarm queue exist).
  void SetRecoveryMode(bool on);
  // A 10-character installer code: saved as the site's identifier
  // (InstallerKeySecured tells whether that store worked), E628 raised as
  // by SetRecoveryMode, written into the default key material (10 bytes at
  // 128), which the shared cipher follows on its next use. False when the
  // text is not 10 characters.
  bool SetInstallCode(const char* code);
  void UpdateQOSEnabled();

  bool GetRecoveryMode() const;
  int GetThisRole() const;
  int GetListenPort() const;
  std::string GetListeningIP() const;
  int GetOtherCSRole() const;
  std::string GetOtherCSIP() const;
  bool GetSupervision() const;
  bool GetSiteSupervision() const;
  bool GetSharedCipher() const;
  bool GetQOSEnabled() const;
  int GetSupervisionScope() const;
  int GetSuperRate() const;
  // ALARMHISTORY_SAVE_ as loaded (2: no event texts, no event alarms of
  // late check-ins).
  int AlarmHistorySave() const;
  // 1: TCP only; 3: TCP and UDP (direct mode 1).
  int GetListenerOptions() const;
  // Receiver build, ENTERPRISE_MODE_ not 1, DIRECT_MODE_ 0.
  static bool PartnerSupervisionOn();

 private:
  void ReadRolesLocked();
  void ApplySupervisionLocked(bool on);
  void WriteRoles();

  mutable std::mutex settingsLock_;
  bool recoveryMode_ = false;
  int thisRole_ = 1;
  bool supervision_ = false;
  int supervisionScope_ = 0;
  int otherRole_ = 0;
  std::string otherIP_ = "255.255.255.255";
  bool siteSupervision_ = false;
  bool sharedCipher_ = false;
  bool qosEnabled_ = false;
  int superRate_ = 360;
  int alarmHistorySave_ = 1;
  std::string installCode_;
  int listenPort_ = 80;
  std::string listenIP_ = "0.0.0.0";
  int listenerOptions_ = 1;
};

// A setting's text as stored: `text` without trailing blanks and tabs (""
// for null).
std::string SettingText(const char* text);
