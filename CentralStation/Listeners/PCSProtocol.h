#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CentralStation/Listeners/PCSHooks.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSSettings.h"
#include "platform/Clock.h"
#include "platform/SteadyClock.h"

class Crypt;

// The communicator endpoint of the receiver: its settings (PCSSettings.h),
// the TCP listener and, in direct mode 1, the UDP listener, the shared
// type-3 cipher and the dispatcher's hooks. One instance per process
// (Instance()); a second one records nothing and starts nothing.
//
// The shared type-3 cipher is published as an immutable object under
// sharedCipherLock_: a reader keeps its copy alive for its message; a
// change of the default key material (the installer key written in) makes
// the next use build and swap in a new one.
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
  // (reception times and reply stamps) and `steadyClock` (the TCP
  // listener's request deadlines and idle time-outs, and a blocked reply's
  // wait for room) must outlive the object.
  explicit PCSProtocol(int passive, const platform::Clock& clock = platform::SystemClock(),
                       platform::SteadyClock& steadyClock = platform::RealSteadyClock());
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
  // Reads every setting from the ini file (PCSSettings::Load) and makes
  // the shared cipher when the direct mode uses it.
  void LoadConfig();
  // The settings, which live as long as the endpoint.
  PCSSettings& Settings() { return settings_; }
  const PCSSettings& Settings() const { return settings_; }
  // Port and address changes: stored, written and the running listeners
  // restarted on them; an invalid or unchanged value is ignored.
  void SetListeningPort(int port);
  void SetListeningIP(const char* text);

  bool IsPassive() const { return passive_; }
  // The TCP listening flag (options 1), or both flags ANDed (options 3).
  int GetOptionMask() const;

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
  platform::SteadyClock& SteadyClock() const { return steadyClock_; }

 private:
  void Construct(bool passive);
  void RestartAfterChange(const std::function<void()>& change);
  void ResetSharedCrypt();

  const platform::Clock& clock_;
  platform::SteadyClock& steadyClock_;
  bool passive_ = false;
  bool owner_ = false;  // this object is the recorded instance

  PCSSettings settings_;

  std::mutex sharedCipherLock_;  // guards sharedCrypt_ and sharedGeneration_
  std::shared_ptr<const Crypt> sharedCrypt_;
  std::uint64_t sharedGeneration_ = 0;  // CipherKeyGeneration it was made on

  PCSDispatcherHooks hooks_;
  std::atomic<int> requestDeadlineMs_{15000};
  std::atomic<int> idleTimeoutMs_{60000};
  std::atomic<int> startResult_{0};
  PCSListeners listeners_;
};
