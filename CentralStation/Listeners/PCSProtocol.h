#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CentralStation/Listeners/PCSHooks.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "platform/Clock.h"

class Crypt;

// The communicator endpoint of the receiver: the protocol settings (roles,
// partner, supervision, listening address and port, recovery mode,
// installer code), the TCP listener and, in direct mode 1, the UDP listener.
// One instance per process (Instance()); a second one records nothing and
// starts nothing.
//
// settingsLock_ guards every setting below it; the listener threads read the
// settings through the getters. The shared type-3 cipher is published as an
// immutable object under sharedCipherLock_: a reader keeps its copy alive
// for its message; a change of the default key material (the installer key
// written in) makes the next use build and swap in a new one.
class PCSProtocol {
 public:
  // Engine form: records itself, loads the settings and starts the
  // listeners (Start). Does nothing else when an instance exists.
  PCSProtocol();
  // Engine form with the dispatcher's hooks in place before the listeners
  // start.
  explicit PCSProtocol(PCSDispatcherHooks hooks);
  // Passive form (monitor mode, supervisor service) when `passive` is set:
  // the settings only, no listener; clear: as the engine form. `clock`
  // (reception times and reply stamps) must outlive the object.
  explicit PCSProtocol(int passive, const platform::Clock& clock = platform::SystemClock());
  // Stops the listeners unless passive; clears the instance pointer.
  ~PCSProtocol();
  PCSProtocol(const PCSProtocol&) = delete;
  PCSProtocol& operator=(const PCSProtocol&) = delete;

  // The recorded instance, or null.
  static PCSProtocol* Instance();

  // Loads the settings and starts the listeners on the listen IP and port.
  // Returns 0, or 2004 when the TCP port could not be bound, or -1 when a
  // listener could not be started.
  int Start();
  // The result of the last Start (0 while none failed).
  int StartResult() const { return startResult_.load(); }
  // Stops both listeners; returns when their threads have ended.
  void Stop();
  // Reads every setting from the ini file (section NETWORKCFG).
  void LoadConfig();
  // Roles, partner and supervision per the build and the direct mode.
  void ReadRoles();
  // PCSLISTEN_PORT_; a value outside 1..65535 becomes 80, written back.
  void ReadListenPort();
  int ReadSuperRate();

  // Setters: each writes its key to the ini file when the value changes.
  void SetThisRole(int role);
  void SetOtherRole(int role);
  void SetOtherIP(const char* text);
  void SetSupervision(bool on);
  void SetSiteSupervision(bool on);
  void SetSuperRate(int seconds);
  // Port and address changes restart the running listeners.
  void SetListeningPort(int port);
  void SetListeningIP(const char* text);
  // Stores the flag and raises the installer-changed event E628 (outside
  // monitor mode, when the network helper and the alarm queue exist).
  void SetRecoveryMode(bool on);
  // A 10-character installer code: saved as the site's identifier
  // (InstallerKeySecured tells whether that store worked), E628 raised as
  // by SetRecoveryMode, written into the default key material (10 bytes at
  // 128); the shared cipher is rebuilt on the new material. False when the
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
  bool IsPassive() const { return passive_; }
  // Receiver build, ENTERPRISE_MODE_ not 1, DIRECT_MODE_ 0.
  static bool PartnerSupervisionOn();
  // The TCP listening flag (options 1), or both flags ANDed (options 3).
  int GetOptionMask() const;
  int GetListenerOptions() const;

  // The process-wide type-3 cipher on the default key material as it is
  // now, made when missing or when the material changed since; null when
  // it cannot be made (no key material).
  std::shared_ptr<const Crypt> SharedCrypt();

  // The dispatcher's hooks (PCSHooks.h); set before the listeners start
  // or while they are stopped.
  void SetHooks(PCSDispatcherHooks hooks);
  const PCSDispatcherHooks& Hooks() const { return hooks_; }
  bool IsReady() const;
  ReceiverIdentity Identity() const;
  bool AcceptCityCSID(std::uint16_t city, std::uint16_t csid) const;
  void RaiseVoiceEvent(const std::uint8_t ack[16], const std::uint8_t mac[6]) const;

  // The TCP listener's bounds on a client: its request must be whole within
  // the request deadline of its first byte (15 s), and a connection that
  // has sent nothing is closed after the idle time-out (60 s). Read by the
  // listener at each round; tests use short times.
  void SetRequestDeadlineMs(int ms) { requestDeadlineMs_.store(ms); }
  int RequestDeadlineMs() const { return requestDeadlineMs_.load(); }
  void SetIdleTimeoutMs(int ms) { idleTimeoutMs_.store(ms); }
  int IdleTimeoutMs() const { return idleTimeoutMs_.load(); }

  PCSListeners& Listeners() { return listeners_; }
  const platform::Clock& Clock() const { return clock_; }

 private:
  void Construct(bool passive);
  void ReadRolesLocked();
  void ApplySupervisionLocked(bool on);
  void WriteRoles();
  void RestartAfterChange(const std::function<void()>& change);
  void ResetSharedCrypt();

  const platform::Clock& clock_;
  bool passive_ = false;
  bool owner_ = false;  // this object is the recorded instance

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

  std::mutex sharedCipherLock_;  // guards sharedCrypt_ and sharedGeneration_
  std::shared_ptr<const Crypt> sharedCrypt_;
  std::uint64_t sharedGeneration_ = 0;  // CipherKeyGeneration it was made on

  PCSDispatcherHooks hooks_;
  std::atomic<int> requestDeadlineMs_{15000};
  std::atomic<int> idleTimeoutMs_{60000};
  std::atomic<int> startResult_{0};
  PCSListeners listeners_;
};
