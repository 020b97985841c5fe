/*
 * Reads framed requests from accepted, non-blocking TCP connections a piece at a time, and keeps
 * those connections in a table. ReadRequestPart is called each time a connection is readable: it
 * fills the header, checks its framing to learn the announced total in client.total, then reads up
 * to that total into the same buffer, keeping its progress in the TcpClient between calls.
 * Deadline picks the idle or the request deadline from how many bytes have come. The table removes
 * a connection by moving the last one into its slot.
 */
#include "CentralStation/Listeners/TcpClients.h"

#include <strings.h>
#include <sys/socket.h>

#include <cerrno>

#include "foundation/Trace.h"

// E.g. idleMs 5000 with nothing received gives accepted + 5 s; once a byte is in, the deadline
// runs from started instead.
SteadyTime TcpClient::Deadline(int deadlineMs, int idleMs) const {
  return Idle() ? accepted + std::chrono::milliseconds(idleMs)
                : started + std::chrono::milliseconds(deadlineMs);
}

namespace {

// The framing check of a whole header, with its traces. The announced
// total, or -1.
int CheckHeader(const std::uint8_t* header) {
  CommHeader words;
  ReadCommHeader(header, kCommHeaderSize, words);
  TracePrintf(0, "PCS: Client datalenth: %d, total datalen: %d", words.lengthWord & kLengthMask,
              static_cast<int>(words.TotalLength()));
  // The first 6 bytes must match the magic, compared case-insensitively.
  if (strncasecmp(reinterpret_cast<const char*>(header), kCommMagic, 6) != 0) {
    TracePrintf(0, "PCS: Error! Bad preamble.");
    return -1;
  }
  // A negative total means the framing was refused.
  const int total = FrameTotalLength(header, kCommHeaderSize);
  if (total < 0) TracePrintf(0, "PCS: Error! Bad Data from Client");
  return total;
}

}  // namespace

ReadStep ReadRequestPart(TcpClient& client, SteadyTime now) {
  // started is set at the first call, but the connection counts as idle until a byte is actually
  // stored.
  if (!client.request) {
    client.request = std::make_unique<ClientRequest>();
    client.started = now;
  }
  ClientRequest& r = *client.request;
  for (;;) {
    const bool header = client.total == 0;
    // total counts the whole frame, header included, and the buffer keeps filling from r.length: a
    // total of 100 reads 86 more bytes after a 14-byte header.
    const int want = header ? static_cast<int>(kCommHeaderSize) : client.total;
    // Never asks past `want`, so bytes of a following request stay in the socket.
    const ssize_t n = ::recv(client.socket, r.buffer + r.length,
                             static_cast<std::size_t>(want - r.length), 0);
    if (n > 0) {
      r.length += static_cast<int>(n);
      // A short read loops until the socket has nothing more or the part is complete.
      if (r.length < want) continue;
      if (!header) {
        TracePrintf(0, "PCS: TCP recvd %d data bytes", r.length);
        return ReadStep::kWhole;
      }
      TracePrintf(0, "PCS: TCP recvd %d header bytes", r.length);
      client.total = CheckHeader(r.buffer);
      if (client.total < 0) return ReadStep::kFailed;
      CommHeader words;
      ReadCommHeader(r.buffer, kCommHeaderSize, words);
      r.selector = words.CipherSelector();
      continue;
    }
    // An interrupted read is simply retried.
    if (n < 0 && errno == EINTR) continue;
    // Nothing more for now: the state is kept and the caller polls again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadStep::kMore;
    // A read of 0 means the peer closed the connection.
    if (header && n == 0) {
      TracePrintf(0, "PCS: Error! VerifySenderTCP Recv zero bytes.");
    } else if (header) {
      TracePrintf(0, "PCS: Error! VerifySenderTCP Recv socket error. Socket %d", client.socket);
    } else {
      TracePrintf(0, n == 0 ? "PCS:VerifySenderTCP Error! Read BuffLen = 0"
                            : "PCS: Error! Socket Read");
    }
    return ReadStep::kFailed;
  }
}

void TraceExpired(const TcpClient& client, int idleMs) {
  if (client.Idle()) {
    TracePrintf(0, "PCS: TCP sock %d idle for %d ms, closed.", client.socket, idleMs);
  } else if (client.total == 0) {
    TracePrintf(0, "PCS: Error! VerifySenderTCP Recv blocking error %lu",
                static_cast<unsigned long>(EAGAIN));
  } else {
    TracePrintf(0, "PCS:VerifySenderTCP Error! Socket Error (read select)");
  }
}

TcpClient TcpClientTable::Take(std::size_t index) {
  // The last connection moves into the freed slot, so a caller walking the table must look at the
  // same index again after Take.
  TcpClient client = std::move(clients_[index]);
  if (index + 1 != clients_.size()) clients_[index] = std::move(clients_.back());
  clients_.pop_back();
  return client;
}

std::size_t TcpClientTable::OldestIdle() const {
  std::size_t oldest = clients_.size();
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (!clients_[i].Idle()) continue;
    // The strict comparison keeps the lowest index on a tie; Size() is left when none is idle.
    if (oldest == clients_.size() || clients_[i].accepted < clients_[oldest].accepted) oldest = i;
  }
  return oldest;
}
