#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CommonSVCMonComm/CryptProtectSVCMON.h"
#include "CommonSVCMonComm/ServiceStatus.h"
#include "CommonSVCMonComm/TCPClient.h"
#include "platform/Clock.h"
#include "platform/SteadyClock.h"

// The desktop program's end of the status link: sends one command text to
// the service and keeps the values of the last good status reply.
//
// Threads: exchanges may run on several threads at once (a console command
// beside a poll), each on its own socket with its own stop token; the later
// reply wins. statusLock_ guards status_; protectionLock_ the protection
// object; exchangesLock_ the tokens of the running exchanges. None is held
// while another is taken.
class StatusClient : public TCPClient {
 public:
  // `clock` (the payload's stamp) and `steadyClock` (the socket waits and
  // time-outs) must outlive the object.
  explicit StatusClient(const CryptProtectSVCMON::EntropyTable& entropy,
                        const platform::Clock& clock = platform::SystemClock(),
                        platform::SteadyClock& steadyClock = platform::RealSteadyClock());
  ~StatusClient() override = default;

  // One exchange of `text` (`length` bytes) with a fresh stop token: the
  // count of reply payload bytes read, 0 when stopped before connecting or
  // when no valid reply header came, -1 on any other failure.
  int StartSession(int length, const char* text) override;
  // Makes every exchange running now give up before its next network step,
  // and clears the last-reply-good flag.
  void StopSession();

  // A copy of the values of the last good reply.
  ServiceStatus GetServiceStatus() const;
  std::string GetMASIP() const;
  // Clears the sticky CFGREFRESH flag once the console has acted on it.
  void ClearConfigRefresh();
  // Whether the last exchange ended with a reply that opened and parsed.
  bool LastReplyGood() const { return lastReplyGood_.load(); }
  std::uint16_t GetPort() const { return GetHostPort(); }

 protected:
  // The exchange itself; once `stop` is set (by its owner or by
  // StopSession) it takes no further network step and ends the wait it is
  // in.
  int ExchangeCommand(int length, const char* text, std::atomic<bool>& stop);

 private:
  bool Encrypt(std::string_view text, std::string& payload);
  bool Decrypt(std::string_view payload, std::string& text);
  int ReadReply(int socket, std::atomic<bool>& stop);

  mutable std::mutex statusLock_;
  ServiceStatus status_;
  std::mutex protectionLock_;
  CryptProtectSVCMON protection_;
  std::mutex exchangesLock_;
  std::vector<std::atomic<bool>*> running_;
  std::atomic<bool> lastReplyGood_{false};
};
