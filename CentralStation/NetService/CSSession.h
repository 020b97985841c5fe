#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CentralStation/Alarms/AlarmRec.h"
#include "platform/Clock.h"
#include "platform/StoppableThread.h"
#include "platform/WakeFd.h"

// The session link's messages: a 24-byte header "MSGTep", the command
// (little-endian: 16 start, 17 close, 18 alarm or its acknowledgement,
// 0xFFFF keep-alive), the 12-character receiver id (the PC's MAC text), the
// length of the data that follows (little-endian 32 bits). Start and close
// go as the header's first 20 bytes; an alarm and its acknowledgement are
// the header with length 41 and the 41-byte alarm body.
inline constexpr std::size_t kCSHeaderSize = 24;
inline constexpr std::size_t kCSShortHeaderSize = 20;
inline constexpr std::size_t kCSAlarmMessageSize = kCSHeaderSize + kAlarmDataSize;
inline constexpr std::uint16_t kCSStart = 16;
inline constexpr std::uint16_t kCSClose = 17;
inline constexpr std::uint16_t kCSAlarm = 18;
inline constexpr std::uint16_t kCSKeepAlive = 0xFFFF;
inline constexpr int kCSReceiveSize = 1500;

// Writes bytes 0..23 of a header with `command`, the PC's MAC text and
// length 0 into out[24].
void BuildCSHeader(std::uint8_t* out, std::uint16_t command);

// What the session asks of the dispatcher. Unset hooks do nothing or say no.
struct CSSessionHooks {
  std::function<void(int state)> setNetIPState;  // CSNetIPState
  std::function<bool()> sendOnlyMode;            // the queue is above level 0
  std::function<bool()> csidRanges;              // the VPN setting
  // The session is open (link state 16), on the session's thread before it
  // reads: the answers still owed go out on it.
  std::function<void()> opened;
};

// Waits of the session: the writability wait of each send (s; a keep-alive
// too), the pause
// of the reader in send-only mode (ms), the join of the reader (ms).
struct CSSessionTiming {
  int writableSeconds = 2;
  int sendOnlyPauseMs = 5000;
  int joinLimitMs = 5000;
};

// The one TCP session to the network service, through the proxy to the
// last good redirector on the session port: the service's alarms arrive on
// it and go into the alarm queue (flags 0: owed an acknowledgement), and
// the dispatcher sends keep-alives, acknowledgements and the close on it.
//
// Threads: the dispatcher starts, stops and sends; the TCP automation
// server sends acknowledgements; the session's thread opens the session
// (the connect through the proxy, which may wait on the network for up to
// the proxy's limits) and then reads it, so that no caller waits for the
// network service to answer. socketLock_ guards socket_ and opening_; each
// session socket has its own send lock, so two senders never interleave.
// Stop only ends an open under way (its wake-up descriptor) and shuts the
// socket down (which ends a blocked read), and never joins, so it may run
// under the queue lock; the socket is closed once the reader and every
// sender have let go of it. JoinReader, which waits for the session's
// thread, must not run under the queue lock (the reader may be waiting
// for it).
class CSSessionLink {
 public:
  // `clock` (the local time of a received alarm) must outlive the link.
  explicit CSSessionLink(CSSessionHooks hooks, CSSessionTiming timing = {},
                         const platform::Clock& clock = platform::SystemClock());
  // Stops and joins the reader.
  ~CSSessionLink();
  CSSessionLink(const CSSessionLink&) = delete;
  CSSessionLink& operator=(const CSSessionLink&) = delete;

  // Begins to open a session (the caller checks receive mode and
  // registration) and returns at once: an open already under way is left
  // to go on; otherwise a previous session is stopped and the session's
  // thread started, which connects through the proxy to the last good
  // redirector, sends the start message, sets link state 16, calls the
  // `opened` hook and reads. A failed step is traced and leaves link state
  // 256 (the caller's next tick tries again). False when no open began:
  // no redirector has answered yet, the previous session's thread has not
  // ended yet, or no thread could be made. The thread holds `owner` (what
  // owns this link and what the hooks reach) until it ends, so one that
  // JoinReader gave up uses nothing freed; without one, this link and the
  // hooks' target must outlive the thread.
  bool Start(std::shared_ptr<const void> owner = nullptr);
  // Ends the session: an open under way is woken and ends, the socket is
  // invalidated and shut down; link state 256. Never waits.
  void Stop();
  // Waits for the session's thread, ended or ending (after Stop), for at
  // most the join limit.
  void JoinReader();
  bool IsOpen() const;
  // An open is under way (connecting, or sending the start message).
  bool IsOpening() const;

  // The acknowledgement of `rec` (its body as it is): 0 when all 65 bytes
  // went out; else the session is stopped and -1.
  int SendAlarmAck(const AlarmRec& rec);
  // A keep-alive frame, once the socket is writable within the writability
  // wait: 14 when sent, else -1 (the caller stops the session).
  int SendKeepAlive();
  // The close message when the socket is writable in time, then Stop.
  void SendClose();

 private:
  struct Socket;
  // One open's wake-up: Stop sets it, every wait of the open polls it.
  struct Opening {
    platform::WakeFd cancel;
  };
  std::shared_ptr<Socket> Current() const;
  // The session's thread: opens the session, then reads it.
  void RunSession(platform::StoppableThread::Control& control, std::shared_ptr<Opening> opening);
  // The connect and the start message; the connected socket, or null.
  std::shared_ptr<Socket> Open(const Opening& opening);
  // Sends message[length] as one data frame on the current socket.
  int SendMessage(const std::uint8_t* message, std::size_t length);
  void ReaderLoop(platform::StoppableThread::Control& control, std::shared_ptr<Socket> socket);
  void ProcessResponse(const std::uint8_t* data, std::size_t length);
  // The alarm body of one alarm message: queued unless a duplicate or for
  // another receiver.
  void HandleAlarm(const std::uint8_t* body);

  const CSSessionHooks hooks_;
  const CSSessionTiming timing_;
  const platform::Clock& clock_;
  mutable std::mutex socketLock_;
  std::shared_ptr<Socket> socket_;
  std::shared_ptr<Opening> opening_;  // the open under way; null when none
  platform::StoppableThread reader_;  // the session's thread: the open, then the reads
  // The session thread's own: the incomplete tail of the last read and the
  // body of the last alarm received.
  std::vector<std::uint8_t> tail_;
  std::vector<std::uint8_t> lastBody_;
};
