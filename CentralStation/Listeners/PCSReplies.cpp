#include "CentralStation/Listeners/PCSReplies.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "CentralStation/Listeners/PCSHandler.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "foundation/SocketHelpers.h"
#include "foundation/Trace.h"
#include "platform/SocketWait.h"

namespace {

constexpr char kRule[] = "--------------------";
// How long a reply whose send would block may wait for room, from the last
// bytes that went out.
constexpr int kBlockedSendWaitMs = 10;

void CloseConnection(PCSListeners& l, int& socket) {
  CloseSocketHandle(socket);
  l.openConnections.fetch_sub(1);
}

// Sends the whole reply on the non-blocking socket; false (traced) when a
// send fails or stays blocked. A send that would block waits for room, by
// `clock`, only once part of the reply went out, and never for a voice
// alarm's reply.
bool SendReply(int socket, const std::uint8_t* data, int length, bool voice,
               platform::SteadyClock& clock) {
  int sent = 0;
  bool mayWait = false;
  platform::Deadline deadline{};
  while (sent < length) {
    const ssize_t n = ::send(socket, data + sent, static_cast<std::size_t>(length - sent),
                             MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
      TracePrintf(0, "PCS: TCP Send %d Response bytes OK on %d", static_cast<int>(n), socket);
      mayWait = !voice;
      deadline = platform::DeadlineAfter(kBlockedSendWaitMs, clock);
      continue;
    }
    const int err = n < 0 ? errno : 0;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      if (mayWait && platform::WaitReady(socket, POLLOUT, -1, deadline, clock) ==
                         platform::WaitResult::kReady) {
        continue;
      }
      TracePrintf(0, "PCS: TCP Send Response blocking %d", socket);
      TracePrintf(0, "PCS: TCP Send Response bytes Timedout Err: %lu on %d",
                  static_cast<unsigned long>(err), socket);
      return false;
    }
    if (n < 0 && err == EINTR) continue;
    TracePrintf(0, "PCS: TCP Send Response bytes Err: %lu on %d", static_cast<unsigned long>(err),
                socket);
    return false;
  }
  return true;
}

// Sends a reply and closes the connection (reset at close when `extra`
// asks for it); raises the voice event once a voice alarm's acknowledgement
// went out.
void SendAndClose(PCSProtocol& pcs, int& socket, const std::uint8_t* reply, int length,
                  int extra, const std::uint8_t ack[kAckCopySize]) {
  if (extra & kAckExtraResetConnection) {
    linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  bool sent = true;
  if (length == 0) {
    TracePrintf(0, "PCS: HandleRecvData has 0 bytes to send to TCP.");
  } else {
    sent = SendReply(socket, reply, length, (extra & kAckExtraResetConnection) != 0,
                     pcs.SteadyClock());
  }
  CloseConnection(pcs.Listeners(), socket);
  if (sent && length > 0 && (extra & kAckExtraVoiceEvent)) {
    pcs.RaiseVoiceEvent(ack, reply + kCommMacOffset);
  }
}

void ServeTcp(PCSProtocol& pcs, ClientRequest& r) {
  PCSListeners& l = pcs.Listeners();
  JournalTicket kept;
  const HandleResult handled =
      HandleRecvData(pcs, r.info, r.buffer, r.length, r.selector, &kept);
  if (handled.outcome == HandleOutcome::kNoReply) {
    TracePrintf(0, "PCS: HandleRecvData returned error.");
    CloseConnection(l, r.socket);
  } else if (handled.outcome == HandleOutcome::kReply && kept.Pending()) {
    // The reply waits for the journal without keeping this worker.
    auto waiting = std::make_unique<KeptReply>();
    waiting->socket = r.socket;
    waiting->kept = std::move(kept);
    waiting->length = handled.length;
    std::memcpy(waiting->reply, r.buffer, static_cast<std::size_t>(handled.length));
    waiting->extra = handled.extra;
    std::memcpy(waiting->ack, handled.ack, sizeof handled.ack);
    if (!l.keptReplies.Submit(waiting)) SendKeptReply(pcs, *waiting, waiting->kept.Wait());
  } else if (handled.outcome == HandleOutcome::kReply) {
    // The socket is touched only while it is still ours: a held reply's
    // socket belongs to its alarm record.
    SendAndClose(pcs, r.socket, r.buffer, handled.length, handled.extra, handled.ack);
  }
  r.socket = -1;  // closed, waiting for the journal, or the held record's
  TracePrintf(0, "%s", kRule);
}

void ServeUdp(PCSProtocol& pcs, ClientRequest& r) {
  const HandleResult handled = HandleRecvData(pcs, r.info, r.buffer, r.length, r.selector);
  const int reply = handled.outcome == HandleOutcome::kReply ? handled.length : 0;
  if (reply <= 0) {
    TracePrintf(0, "PCS: HandleRecvData has 0 bytes to send to UDP %.16s.", r.info.peerIP);
    return;
  }
  if (::sendto(pcs.Listeners().udpSocket.Fd(), r.buffer, static_cast<std::size_t>(reply), 0,
               reinterpret_cast<const sockaddr*>(&r.peer), r.peerLength) < 0) {
    TracePrintf(0, "PCS: Error! UDP Socket Instance (sendto) %lu",
                static_cast<unsigned long>(errno));
    return;
  }
  TracePrintf(0, "PCS: Send %d bytes to UDP %.16s.", reply, r.info.peerIP);
  if (handled.extra & kAckExtraVoiceEvent) {
    pcs.RaiseVoiceEvent(handled.ack, r.buffer + kCommMacOffset);
  }
}

}  // namespace

void ServeRequest(PCSProtocol& pcs, ClientRequest& request) {
  if (request.info.connectionKind == kConnectionUdp) {
    ServeUdp(pcs, request);
  } else {
    ServeTcp(pcs, request);
  }
}

void SendKeptReply(PCSProtocol& pcs, KeptReply& reply, bool kept) {
  if (kept) {
    SendAndClose(pcs, reply.socket, reply.reply, reply.length, reply.extra, reply.ack);
  } else {
    // The communicator is not told, and sends the alarm again.
    TracePrintf(0, "PCS: Alarm not kept on disk, no reply sent on %d", reply.socket);
    CloseConnection(pcs.Listeners(), reply.socket);
  }
}

void DropRequest(PCSListeners& listeners, ClientRequest& request) {
  if (request.socket >= 0) CloseConnection(listeners, request.socket);
}
