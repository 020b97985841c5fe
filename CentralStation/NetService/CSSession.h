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
};

// Waits of the session: the writability wait of each send (s), the pause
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
// server sends acknowledgements; the reader thread reads. socketLock_
// guards socket_; each session socket has its own send lock, so two
// senders never interleave. Stop only shuts the socket down (which ends a
// blocked read) and never joins, so it may run under the queue lock; the
// socket is closed once the reader and every sender have let go of it.
// JoinReader, which waits for the reader, must not run under the queue
// lock (the reader may be waiting for it).
class CSSessionLink {
 public:
  // `clock` (the local time of a received alarm) must outlive the link.
  explicit CSSessionLink(CSSessionHooks hooks, CSSessionTiming timing = {},
                         const platform::Clock& clock = platform::SystemClock());
  // Stops and joins the reader.
  ~CSSessionLink();
  CSSessionLink(const CSSessionLink&) = delete;
  CSSessionLink& operator=(const CSSessionLink&) = delete;

  // Opens a session (the caller checks receive mode and registration):
  // stops and joins a previous one, connects through the proxy to the last
  // good redirector, sends the start message and starts the reader; link
  // state 16 then. False, with a trace, when any step fails. The reader
  // holds `owner` (what owns this link and what the hooks reach) until it
  // ends, so a reader that JoinReader gave up uses nothing freed; without
  // one, this link and the hooks' target must outlive the reader.
  bool Start(std::shared_ptr<const void> owner = nullptr);
  // Ends the session: the socket is invalidated and shut down; link state
  // 256. Never waits.
  void Stop();
  // Waits for a reader that has ended or is ending.
  void JoinReader();
  bool IsOpen() const;

  // The acknowledgement of `rec` (its body as it is): 0 when all 65 bytes
  // went out; else the session is stopped and -1.
  int SendAlarmAck(const AlarmRec& rec);
  // A keep-alive frame: 14 when sent, else -1 (the caller stops the
  // session).
  int SendKeepAlive();
  // The close message when the socket is writable in time, then Stop.
  void SendClose();

 private:
  struct Socket;
  std::shared_ptr<Socket> Current() const;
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
  platform::StoppableThread reader_;
  // The reader's own: the incomplete tail of the last read and the body of
  // the last alarm received.
  std::vector<std::uint8_t> tail_;
  std::vector<std::uint8_t> lastBody_;
};
