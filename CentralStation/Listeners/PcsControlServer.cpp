/*
 * A TCP control server that takes one connection at a time on its own thread, refuses peers
 * outside the allowed list, reads a keyword and a fixed 100-byte request within one deadline, and
 * adds or deletes a session request for the subscriber found by the request's MAC. A process-wide
 * slot records the single owning object; any other object does nothing in Start, Stop or the
 * setters. Start, Stop and the setters serialise on controlLock_, stop a running thread before
 * binding again, and reload the settings from the ini file under settingsLock_. The stop flag and
 * the wake descriptor let Stop interrupt both the accept and a pending read.
 */
#include "CentralStation/Listeners/PcsControlServer.h"

#include <strings.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "CentralStation/Listeners/SessionRequests.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "data/PData.h"
#include "foundation/AddressList.h"
#include "foundation/Checks.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/HexText.h"
#include "foundation/SocketHelpers.h"
#include "foundation/Trace.h"
#include "platform/InstanceSlot.h"
#include "platform/SocketWait.h"

namespace {

// Claim succeeds only while no object is recorded; the owner releases the slot in its destructor.
platform::InstanceSlot<PcsControlServer> gInstance;

constexpr char kKeyword[] = "SESSION";
// Keyword length without its terminator, compared case-insensitively.
constexpr std::size_t kKeywordSize = 7;
constexpr std::size_t kRequestSize = 100;  // what follows the keyword
// Offsets in the 100 bytes after the keyword.
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kMacOffset = 2;
constexpr std::size_t kLifetimeOffset = 14;
constexpr std::size_t kSessionDataOffset = 20;
// The session data runs from 20 to 99, so 20 + 80 ends exactly at the 100 request bytes.
constexpr std::size_t kSessionDataSize = 80;
constexpr int kAcceptRetryMs = 100;

// Little-endian, e.g. bytes 10 0E 00 00 give 0x0E10, that is 3600.
std::uint32_t ReadLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string TrimRightBlanks(std::string text) {
  // For an all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
  // is erased; LoadConfig then uses the default address.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

enum class ReadResult { kOk, kTimeout, kClosed, kStopped };

using platform::Deadline;

// Reads exactly `size` bytes by `deadline` on `clock`; a wake-up on
// `wakeFd` ends the wait.
ReadResult ReadExact(int socket, int wakeFd, std::uint8_t* buffer, std::size_t size,
                     Deadline deadline, platform::SteadyClock& clock) {
  // Every read shares one deadline, so the total time is bounded however the bytes trickle; EINTR
  // retries, and 0 bytes (peer closed) or an error gives kClosed.
  std::size_t got = 0;
  while (got < size) {
    switch (platform::WaitReady(socket, POLLIN, wakeFd, deadline, clock)) {
      case platform::WaitResult::kReady: break;
      case platform::WaitResult::kTimedOut: return ReadResult::kTimeout;
      case platform::WaitResult::kWoken: return ReadResult::kStopped;
      case platform::WaitResult::kFailed: return ReadResult::kClosed;
    }
    const ssize_t n = ::recv(socket, buffer + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadResult::kClosed;
    got += static_cast<std::size_t>(n);
  }
  return ReadResult::kOk;
}

}  // namespace

// The trace lines of the server, written only while its stop flag is clear.
#define CTL_TRACE(...)                             \
  do {                                             \
    if (!stop_.load()) TracePrintf(0, __VA_ARGS__); \
  } while (0)

PcsControlServer::PcsControlServer(platform::SteadyClock& clock) : clock_(clock) {
  Construct(false);
}

PcsControlServer::PcsControlServer(bool passive, platform::SteadyClock& clock) : clock_(clock) {
  Construct(passive);
}

void PcsControlServer::Construct(bool passive) {
  // A second object returns here with owner_ false, so its destructor, Start, Stop and setters do
  // nothing.
  if (!gInstance.Claim(this)) return;
  owner_ = true;
  passive_ = passive;
  if (passive_) {
    LoadConfig();
  } else {
    Start();
  }
}

PcsControlServer::~PcsControlServer() {
  if (!owner_) return;
  Stop();
  gInstance.Release(this);
}

PcsControlServer* PcsControlServer::Instance() {
  return gInstance.Get();
}

void PcsControlServer::LoadConfig() {
  ConfigFile config;
  std::uint16_t port = config.ReadShort(kKeyPcsControlServerPort, kDefaultPcsControlServerPort);
  // ReadShort gives a 16-bit value; only 0 is replaced by the default and written back.
  if (port == 0) {
    port = kDefaultPcsControlServerPort;
    config.WriteInteger(kKeyPcsControlServerPort, port);
  }
  char ip[kSizePcsControlServerIp];
  config.ReadString(kKeyPcsControlServerIp, ip, sizeof ip, kDefaultPcsControlServerIp, nullptr);
  std::string address = TrimRightBlanks(ip);
  if (address.empty()) address = kDefaultPcsControlServerIp;
  char allowed[kSizePcsControlAllow];
  config.ReadString(kKeyPcsControlAllow, allowed, sizeof allowed, kDefaultPcsControlAllow, nullptr);
  // All three settings change under one lock, so a reader never sees a mix of old and new.
  std::lock_guard<std::mutex> lock(settingsLock_);
  port_ = port;
  ip_ = address;
  allowedPeers_ = TrimBlanksAndLineEnds(allowed);
}

std::string PcsControlServer::GetAllowedPeers() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return allowedPeers_;
}

int PcsControlServer::GetPort() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return port_;
}

std::string PcsControlServer::GetIP() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return ip_;
}

int PcsControlServer::Start() {
  if (!owner_) return -1;
  std::lock_guard<std::mutex> lock(controlLock_);
  return StartLocked();
}

int PcsControlServer::StartLocked() {
  const int result = BindAndStart();
  // Recorded here so StartResult also reports restarts made by the setters.
  startResult_.store(result);
  return result;
}

int PcsControlServer::BindAndStart() {
  // LoadConfig rereads the file, so the setters write the new value before StartLocked, or the old
  // one would return.
  if (thread_.Joinable()) StopLocked();  // a running server starts again on the new settings
  LoadConfig();
  // Both are cleared before the thread starts; a set stop flag or wake would end the loop at once.
  wake_.Clear();
  stop_.store(false);
  if (passive_) return 0;
  const int port = GetPort();
  const std::string ip = GetIP();

  CTL_TRACE("CTLSVR: Create Control Server");
  if (!wake_.IsValid()) return -1;
  switch (listener_.Open(SOCK_STREAM, ip, port)) {
    case platform::ListenResult::kOk:
      break;
    case platform::ListenResult::kNoSocket:
      return -1;
    case platform::ListenResult::kBadAddress:
      CTL_TRACE("CTLSVR: Error binding control server port %d. Address %.20s is not valid.", port,
                ip.c_str());
      return EADDRNOTAVAIL;
    case platform::ListenResult::kBindFailed: {
      const int err = errno;
      if (err == ENETDOWN) {
        CTL_TRACE("CTLSVR: Error binding control server port. Network down.");
        CTL_TRACE("CTLSVR: Error binding control server port %d.", port);
        return err;
      }
      if (err == EADDRINUSE) {
        CTL_TRACE("CTLSVR: Error binding control server port. Port number %d in use.", port);
        return kStartPortConflict;
      }
      CTL_TRACE("CTLSVR: Error binding control server port %d.", port);
      return err;
    }
  }
  CTL_TRACE("CTLSVR: Binding  control server port OK %.20s: %d.", ip.c_str(), port);
  // A failed listen is reported like a port in use.
  if (!listener_.Listen(SOMAXCONN)) return kStartPortConflict;
  CTL_TRACE("CTLSVR: Control Server TCP Listening with socket %d.", listener_.Fd());
  // Read back from the socket, so it gives the port actually bound.
  boundPort_.store(listener_.Port());
  if (!thread_.Start("CtlSvr Listen",
                     [this](platform::StoppableThread::Control&) { ListenLoop(); })) {
    // The socket closes when no thread can serve it, and the result is -1.
    listener_.Close();
    boundPort_.store(0);
    return -1;
  }
  return 0;
}

void PcsControlServer::Stop() {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(controlLock_);
  StopLocked();
}

void PcsControlServer::StopLocked() {
  // Flag first, then the wake so a poll in Accept or ReadExact returns; the socket closes only
  // after the join, so the loop never uses a closed descriptor.
  stop_.store(true);
  wake_.Set();
  thread_.Stop();
  listener_.Close();
  boundPort_.store(0);
}

void PcsControlServer::SetControlServerPort(int port) {
  // The quick checks read the port under settingsLock_ before controlLock_ is taken.
  if (!owner_ || port < 1 || port > 65535 || port == GetPort()) return;
  std::lock_guard<std::mutex> lock(controlLock_);
  if (!passive_) StopLocked();
  {
    std::lock_guard<std::mutex> settings(settingsLock_);
    port_ = static_cast<std::uint16_t>(port);
  }
  ConfigFile().WriteInteger(kKeyPcsControlServerPort, port);
  if (!passive_) StartLocked();
}

void PcsControlServer::SetControlServerIP(const char* text) {
  if (!owner_ || text == nullptr) return;
  const std::string address = TrimRightBlanks(text).substr(0, kSizePcsControlServerIp - 1);
  if (address == GetIP() || !IsValidIPAddress(address.c_str())) return;
  std::lock_guard<std::mutex> lock(controlLock_);
  if (!passive_) StopLocked();
  {
    std::lock_guard<std::mutex> settings(settingsLock_);
    ip_ = address;
  }
  ConfigFile().WriteString(kKeyPcsControlServerIp, address.c_str(), address.size());
  if (!passive_) StartLocked();
}

void PcsControlServer::ListenLoop() {
  while (!stop_.load()) {
    // Accept waits on wake_ too; kAcceptWoken ends the loop.
    int client = listener_.Accept(wake_, 0);
    if (client == platform::kAcceptWoken) break;
    if (client < 0) {
      CTL_TRACE("CTLSVR: Error! Control Server Socket Instance (accept) Network Resources Low!");
      // A short pause, so a lasting failure (no descriptors left) does not spin.
      wake_.WaitFor(kAcceptRetryMs);
      continue;
    }
    CTL_TRACE("CtlSvr: Control Server Recvd connection request");
    const int one = 1;
    ::setsockopt(client, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // The close resets the connection.
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // The request is served on this thread, so a slow client holds others off until its deadline;
    // the close below runs either way and resets the connection.
    if (PeerAllowed(client)) HandleControlRequest(client);
    CloseSocketHandle(client);
  }
}

// A request queues commands to communicators: only the listed peers may
// make one.
bool PcsControlServer::PeerAllowed(int socket) const {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // A failed getpeername refuses the connection; the address is read as IPv4.
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  const std::string allowed = GetAllowedPeers();
  if (AddressInList(peer.sin_addr.s_addr, allowed)) return true;
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  CTL_TRACE("CtlSvr: Control Server: Connection from %.15s refused: not in PCSCONTROL_ALLOW_ (%.60s).",
            address, allowed.c_str());
  return false;
}

void PcsControlServer::HandleControlRequest(int socket) {
  // Counted from after the accept and the peer check.
  const Deadline deadline = clock_.Now() + std::chrono::milliseconds(requestDeadlineMs_.load());
  std::uint8_t keyword[kKeywordSize];
  switch (ReadExact(socket, wake_.Fd(), keyword, sizeof keyword, deadline, clock_)) {
    case ReadResult::kOk: break;
    case ReadResult::kTimeout:
      CTL_TRACE("CtlSvr: Control Server: Error Recving data.");
      return;
    case ReadResult::kClosed:
      CTL_TRACE("Control Server: Recvd no data. \n");
      return;
    case ReadResult::kStopped: return;
  }
  // A wrong keyword closes the connection with the rest unread.
  if (::strncasecmp(reinterpret_cast<const char*>(keyword), kKeyword, kKeywordSize) != 0) {
    CTL_TRACE("Control Server: Recvd Bad data. \n");
    return;
  }
  std::uint8_t request[kRequestSize];
  if (ReadExact(socket, wake_.Fd(), request, sizeof request, deadline, clock_) != ReadResult::kOk) return;

  const std::uint8_t* mac = request + kMacOffset;
  char macText[13];
  MACToText(mac, macText);
  CTL_TRACE("CtlSvr: Control Server: Recvd Session data for MAC %.13s.", macText);
  std::uint16_t status = 0;
  const DbResult<DbId> subscriber = PData::FindSubscriberByMAC(macText, status);
  if (!subscriber.Ok()) {
    CTL_TRACE("CtlSvr: Control Server: Request for Session Rejected! Subscriber Unregistered!");
    return;
  }
  // The session number is the first 4 bytes of the session data, also little-endian.
  const std::uint32_t lifetime = ReadLE32(request + kLifetimeOffset);
  const std::uint32_t sessionNumber = ReadLE32(request + kSessionDataOffset);
  CTL_TRACE("CtlSvr: Session# %X (%d)", sessionNumber, static_cast<int>(lifetime));
  std::uint8_t data[SessionRequestRec::kDataSize];
  std::memcpy(data, request + kLifetimeOffset, 4);
  // The stored data is the 4 lifetime bytes followed by the 80 session-data bytes.
  std::memcpy(data + 4, request + kSessionDataOffset, kSessionDataSize);
  // Little-endian 16-bit type, e.g. bytes 03 00 give 3, a delete; any type but 1 and 3 is ignored.
  const int type = request[kTypeOffset] | (request[kTypeOffset + 1] << 8);
  if (type == 1) {
    if (!AddSessionRequest(subscriber.Value(), mac, 2, 0, data, nullptr).Ok()) {
      CTL_TRACE("CtlSvr: Can't Service the request. Please try later!");
    }
  } else if (type == 3) {
    DeleteSessionRequest(mac, 2, sessionNumber, DbId::None());
  }
}
