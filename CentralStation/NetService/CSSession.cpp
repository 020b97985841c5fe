/*
 * Keeps one TCP session, through the proxy, to the remote session service. Start launches a reader
 * thread that opens the socket, sends the short start header, publishes the socket as socket_,
 * then reads and parses messages until a read fails or a stop is requested. The socket is shared
 * by shared_ptr between the reader, senders and Stop; Stop only shuts it down, and the descriptor
 * closes when the last holder lets go. opening_ marks an open in progress and carries the cancel
 * event that lets Stop end its waits. Incoming alarms are checked against the last body and the
 * receiver identity, then queued.
 */
#include "CentralStation/NetService/CSSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/NetService/LinkPacket.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CommonOVL/Proxy.h"
#include "foundation/Network.h"
#include "foundation/SocketHelpers.h"
#include "foundation/Trace.h"
#include "platform/SocketWait.h"

namespace {

// Every session message starts with these six bytes, compared case-insensitively.
constexpr char kCSMagic[] = "MSGTep";
// Passed to setNetIPState when a session is published.
constexpr int kNetIPLinkUp = 16;
// Passed to setNetIPState on every Stop and when the current session's read fails.
constexpr int kNetIPReopen = 256;
// Only alarm messages whose first big-endian body word equals this are handled.
constexpr std::uint16_t kSessionAlarmType = 0x8101;

std::uint16_t LE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t LE32(const std::uint8_t* p) {
  // E.g. 54 00 00 00 gives 84.
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
         static_cast<std::uint32_t>(p[3]) << 24;
}

bool HasCSMagic(const std::uint8_t* p) {
  return strncasecmp(reinterpret_cast<const char*>(p), kCSMagic, 6) == 0;
}

void SetLocalTimeNow(AlarmRec& rec, const platform::Clock& clock) {
  const platform::LocalTime t = platform::ToLocalTime(clock.Now());
  // The year is stored as its offset from 2000, so each field fits one byte.
  const int fields[kLocalTimeSize] = {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second};
  for (std::size_t i = 0; i < kLocalTimeSize; ++i) {
    rec.localTime[i] = static_cast<std::uint8_t>(fields[i]);
  }
}

}  // namespace

// A session socket: closed when the last of its users lets go of it.
struct CSSessionLink::Socket {
  explicit Socket(int descriptor) : fd(descriptor) {}
  ~Socket() { ::close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  const int fd;
  // Serializes senders so a keep-alive and a message never interleave on the socket.
  std::mutex sendLock;  // one sender at a time
};

void BuildCSHeader(std::uint8_t* out, std::uint16_t command) {
  // Zeroing first leaves every byte after the MAC text 0.
  std::memset(out, 0, kCSHeaderSize);
  std::memcpy(out, kCSMagic, 6);
  out[6] = static_cast<std::uint8_t>(command);
  out[7] = static_cast<std::uint8_t>(command >> 8);
  // Without a network object the MAC field stays zero.
  const std::string mac = gpNetwork != nullptr ? gpNetwork->GetPCMAC() : std::string();
  // At most 12 bytes; a shorter text leaves the rest zero.
  std::memcpy(out + 8, mac.data(), std::min<std::size_t>(mac.size(), 12));
}

CSSessionLink::CSSessionLink(CSSessionHooks hooks, CSSessionTiming timing,
                             const platform::Clock& clock)
    : hooks_(std::move(hooks)), timing_(timing), clock_(clock) {}

CSSessionLink::~CSSessionLink() {
  // Stop first shuts the socket and cancels an open, so the reader's waits end and the join need
  // not run into its limit.
  Stop();
  JoinReader();
}

std::shared_ptr<CSSessionLink::Socket> CSSessionLink::Current() const {
  std::lock_guard lock(socketLock_);
  // The caller gets its own reference, so the socket stays open while it is used even if Stop
  // clears socket_.
  return socket_;
}

bool CSSessionLink::IsOpen() const { return Current() != nullptr; }

bool CSSessionLink::IsOpening() const {
  std::lock_guard lock(socketLock_);
  return opening_ != nullptr;
}

bool CSSessionLink::Start(std::shared_ptr<const void> owner) {
  // An open already on its way counts as started.
  if (IsOpening()) return true;
  // Any current session is dropped before a new one begins.
  Stop();
  if (GetLastGoodIP() == 0) return false;
  // Each attempt has its own Opening; Start and RunSession compare its identity with opening_ to
  // know whether it is still the current attempt.
  auto opening = std::make_shared<Opening>();
  {
    std::lock_guard lock(socketLock_);
    opening_ = opening;
  }
  // The thread of the last session may still be ending (its socket was
  // just shut down): the next tick starts this one.
  const bool started = reader_.Start(
      "CS Session",
      [this, opening, owner = std::move(owner)](platform::StoppableThread::Control& control) {
        RunSession(control, opening);
      });
  if (!started) {
    TracePrintf(0, "CenSta: Orvalink session thread not started (the last one has not ended).");
    std::lock_guard lock(socketLock_);
    // Cleared only if no later Start or Stop has changed opening_ meanwhile.
    if (opening_ == opening) opening_.reset();
  }
  return started;
}

std::shared_ptr<CSSessionLink::Socket> CSSessionLink::Open(const Opening& opening) {
  TracePrintf(0, "CenSta: Start new Orvalink session.");
  const std::uint32_t address = GetLastGoodIP();
  // The address is read again, since it may have gone since Start.
  if (address == 0) return nullptr;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    TracePrintf(0, "Error creating Orvalink Session socket %lu.", static_cast<unsigned long>(errno));
    return nullptr;
  }
  auto socket = std::make_shared<Socket>(fd);
  // A zero linger time makes close drop unsent data at once instead of lingering.
  const linger off{1, 0};
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // Every wait of the open ends at once on Stop.
  ProxyExchange exchange;
  exchange.cancelFd = opening.cancel.Fd();
  const int connected = ProxyConnect(fd, address, kProxySessionPort, &exchange);
  // The trace prints the negated result.
  if (connected != 0) {
    TracePrintf(0, "Error Connecting Orvalink Session %lu.", static_cast<unsigned long>(-connected));
    return nullptr;
  }
  // The buffer holds a full header, but only the short header is sent.
  std::uint8_t start[kCSHeaderSize];
  BuildCSHeader(start, kCSStart);
  if (platform::WaitReady(fd, POLLOUT, opening.cancel.Fd(),
                          platform::DeadlineAfter(timing_.writableSeconds * 1000)) !=
          platform::WaitResult::kReady ||
      ProxySend(fd, start, kCSShortHeaderSize, opening.cancel.Fd()) !=
          static_cast<int>(kCSShortHeaderSize)) {
    TracePrintf(0, "Error sending to Orvalink Session %lu.", static_cast<unsigned long>(errno));
    // Returning null drops the only reference, which closes the descriptor.
    return nullptr;
  }
  return socket;
}

void CSSessionLink::RunSession(platform::StoppableThread::Control& control,
                               std::shared_ptr<Opening> opening) {
  // A stop of the thread itself (JoinReader) ends the open's waits too.
  const std::stop_callback wake(control.StopToken(), [&opening] { opening->cancel.Set(); });
  std::shared_ptr<Socket> socket = Open(*opening);
  {
    std::lock_guard lock(socketLock_);
    // A Stop during the open took it back: its socket closes here.
    if (opening_ != opening) return;
    opening_.reset();
    // A failed open publishes nothing and leaves the reader thread.
    if (socket == nullptr) return;
    socket_ = socket;
    // Called with socketLock_ held, so the hook must not call a method that takes it.
    if (hooks_.setNetIPState) hooks_.setNetIPState(kNetIPLinkUp);
  }
  // Only the reader thread touches the parse state; a new session starts with none.
  tail_.clear();
  lastBody_.clear();
  if (hooks_.opened) hooks_.opened();
  // The reader keeps its own reference, so the descriptor stays valid during reads after Stop
  // clears socket_.
  ReaderLoop(control, std::move(socket));
}

void CSSessionLink::Stop() {
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard lock(socketLock_);
    socket.swap(socket_);
    // Ends every wait of an open still in progress.
    if (opening_ != nullptr) opening_->cancel.Set();
    opening_.reset();
  }
  // A read blocked on the socket ends on the shutdown; the descriptor stays
  // open (and so is never reused) until the reader lets go of it.
  if (socket != nullptr) ::shutdown(socket->fd, SHUT_RDWR);
  // Called on every Stop, even when no session was open.
  if (hooks_.setNetIPState) hooks_.setNetIPState(kNetIPReopen);
}

void CSSessionLink::JoinReader() {
  if (!reader_.Stop(timing_.joinLimitMs)) {
    TracePrintf(0, "CenSta: session thread did not end in %d ms", timing_.joinLimitMs);
  }
}

int CSSessionLink::SendMessage(const std::uint8_t* message, std::size_t length) {
  const std::shared_ptr<Socket> socket = Current();
  if (socket == nullptr) return -1;
  int sent = -1;
  {
    std::lock_guard lock(socket->sendLock);
    // Waits up to writableSeconds for room and sends nothing if none comes; sent stays -1.
    if (WaitSocketWritable(socket->fd, timing_.writableSeconds)) {
      sent = ProxySend(socket->fd, message, length);
    }
  }
  return sent;
}

int CSSessionLink::SendAlarmAck(const AlarmRec& rec) {
  TracePrintf(0, "CenSta: Send alarm ACK to Orvalink.");
  std::uint8_t message[kCSAlarmMessageSize];
  BuildCSHeader(message, kCSAlarm);
  // The length field at bytes 20 to 23 is little-endian; its upper bytes were zeroed by
  // BuildCSHeader.
  message[20] = static_cast<std::uint8_t>(kAlarmDataSize);
  std::memcpy(message + kCSHeaderSize, rec.body, kAlarmDataSize);
  // A short or failed send ends the session.
  if (SendMessage(message, sizeof message) == static_cast<int>(sizeof message)) return 0;
  Stop();
  return -1;
}

int CSSessionLink::SendKeepAlive() {
  const std::shared_ptr<Socket> socket = Current();
  if (socket == nullptr) return -1;
  std::lock_guard lock(socket->sendLock);
  // As every send: a service that has stopped reading costs its sender the
  // writability wait, never the proxy's send limit.
  if (!WaitSocketWritable(socket->fd, timing_.writableSeconds)) return -1;
  return ProxySendKeepAlive(socket->fd);
}

void CSSessionLink::SendClose() {
  std::uint8_t close[kCSHeaderSize];
  BuildCSHeader(close, kCSClose);
  // The result does not matter: the session is stopped either way.
  SendMessage(close, kCSShortHeaderSize);
  Stop();
}

void CSSessionLink::ReaderLoop(platform::StoppableThread::Control& control,
                               std::shared_ptr<Socket> socket) {
  TracePrintf(0, "CenSta: CSRecv Task from Orvalink.");
  std::vector<std::uint8_t> buffer(kCSReceiveSize);
  while (!control.StopRequested()) {
    // In send-only mode the reader does not read, and sees a stop request after each pause.
    if (hooks_.sendOnlyMode && hooks_.sendOnlyMode()) {
      TracePrintf(0, "CenSta: CSRecvTask Send only mode wait.");
      control.SleepFor(timing_.sendOnlyPauseMs);
      continue;
    }
    const int got = ProxyRecv(socket->fd, buffer.data(), buffer.size(), true);
    if (got <= 0) {
      TracePrintf(0, "CenSta: CSRecvTask recv error %lu.", static_cast<unsigned long>(errno));
      // Only a session that was not stopped on purpose is marked lost here.
      bool current = false;
      {
        std::lock_guard lock(socketLock_);
        // Only the still-current socket is cleared; one that Stop or a new session has already
        // replaced is left alone.
        if (socket_ == socket) {
          socket_.reset();
          current = true;
        }
      }
      if (current && hooks_.setNetIPState) hooks_.setNetIPState(kNetIPReopen);
      return;
    }
    ProcessResponse(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Messages may be split across reads: an incomplete message at the end is
// kept and completed by the next read.
void CSSessionLink::ProcessResponse(const std::uint8_t* data, std::size_t length) {
  TracePrintf(0, "CenSta: CSProcessResponse from Orvalink RecvBufLen=%d", static_cast<int>(length));
  // New bytes join whatever part of a message was left from the last read.
  tail_.insert(tail_.end(), data, data + length);
  std::size_t at = 0;
  for (;;) {
    const std::size_t left = tail_.size() - at;
    if (left == 0) break;
    const std::uint8_t* message = tail_.data() + at;
    // The magic is judged only once 6 bytes are in; a bad one throws away everything buffered.
    if (!HasCSMagic(message) && left >= 6) {
      TracePrintf(0, "CenSta: CSProcessResponse Incorrect Header from Orvalink.");
      at = tail_.size();
      break;
    }
    if (left < kCSShortHeaderSize) break;
    const std::uint16_t command = LE16(message + 6);
    TracePrintf(0, "CenSta: CSProcessResponse from Orvalink cmd=%d.", command);
    if (command == kCSAlarm) {
      // An incomplete alarm waits for the next read.
      if (left < kCSAlarmMessageSize) break;
      // An alarm of another type or length is still skipped by its full size.
      if (GetBE16(message + kCSHeaderSize) == kSessionAlarmType &&
          LE32(message + 20) == kAlarmDataSize) {
        HandleAlarm(message + kCSHeaderSize);
      }
      at += kCSAlarmMessageSize;
      TracePrintf(0, "CenSta: CSProcessResponse check more data");
    } else if (command == kCSKeepAlive) {
      at += kCSShortHeaderSize;
      TracePrintf(0, "CenSta: CSProcessResponse Orvalink sent ffff.");
    } else {
      TracePrintf(0, "CenSta: CSProcessResponse Unknown data from Orvalink.");
      at = tail_.size();
      break;
    }
  }
  // Consumed bytes go; a partial message now starts at the front.
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<long>(at));
  TracePrintf(0, "CenSta: CSProcessResponse Complete");
}

void CSSessionLink::HandleAlarm(const std::uint8_t* body) {
  // Only the last body is remembered, so an alarm resent right after itself is handled once.
  if (lastBody_.size() == kAlarmDataSize && std::memcmp(lastBody_.data(), body, kAlarmDataSize) == 0) {
    TracePrintf(0, "CenSta:CSProcessResponse New Alarm from Orvalink - Duplicate?");
    return;
  }
  // The body is remembered before the identity check, so a refused body repeated at once is
  // reported as a duplicate.
  lastBody_.assign(body, body + kAlarmDataSize);
  const OrvalinkCS* link = gpOrvalinkCS.Get();
  const ReceiverIdentity id = link != nullptr ? link->Settings().Identity() : ReceiverIdentity{};
  const std::uint8_t city = body[kBodyCityOffset + 1];
  const std::uint8_t csid = body[kBodyCSIDOffset + 1];
  const std::uint8_t primaryCsid = static_cast<std::uint8_t>(id.csid);
  const bool ranges = hooks_.csidRanges && hooks_.csidRanges();
  // E.g. with primary 5: 5 is taken, 7 only when ranges are on, 3 never.
  const bool csidOk = csid == primaryCsid || (ranges && csid > primaryCsid);
  if (!csidOk || city != static_cast<std::uint8_t>(id.city)) {
    TracePrintf(0, "CenSta: CSProcessResponse New Alarm from Orvalink - invalid account identifier.");
    return;
  }
  AlarmRecPtr rec = MakeAlarmRec();
  rec->automationState = kAutomationStateMade;
  rec->receiverNumber = id.receiverNumber;
  rec->groupNumber = id.groupNumber;
  std::memcpy(rec->body, body, kAlarmDataSize);
  SetLocalTimeNow(*rec, clock_);
  rec->flags = kFlagsSessionAlarm;
  const std::uint16_t sequence = GetBE16(body + kBodySequenceOffset);
  // No trace when the queue refused the record or there is no queue.
  if (AddToAlarmQueue(std::move(rec)) != kAlarmQueued || gpAlarmQueue == nullptr) return;
  // The queue owns the record now: its line is read back under the lock.
  char text[kAutomationTextSize] = {};
  {
    AlarmQueueLock lock(*gpAlarmQueue);
    const std::vector<AlarmRecPtr>& records = lock.Records();
    // Searched from the end so the newest record with this body is the one read.
    for (std::size_t i = records.size(); i-- > 0;) {
      if (std::memcmp(records[i]->body, body, kAlarmDataSize) == 0) {
        // One byte short of the buffer, so the text stays terminated.
        std::memcpy(text, records[i]->automationText, sizeof text - 1);
        break;
      }
    }
  }
  TracePrintf(0, "CenSta: CSProcessResponse New Alarm from Orvalink %.30s, seq:%d", text, sequence);
}
