#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "CentralStation/Listeners/RequestWorkers.h"
#include "platform/SteadyClock.h"

// The TCP listener's accepted connections while their requests are read:
// each one's read state and its deadlines, so that one poll loop reads
// every connection a piece at a time and none waits behind another.
//
// A connection that has sent nothing is idle: it is closed once it has been
// idle for the idle time-out, and it is the first to go when the table is
// full. From its first byte on, its request must be whole within the
// request deadline. Times are of the listener's steady clock. Used by the
// listener thread only.

using SteadyTime = platform::SteadyClock::TimePoint;

struct TcpClient {
  int socket = -1;
  IPConnectionInfo info{};  // filled at accept
  SteadyTime accepted{};
  SteadyTime started{};  // the first byte of the request
  bool seen = false;     // readable once: "existing connection" traced
  int total = 0;         // the announced total, 0 until the header is in
  std::unique_ptr<ClientRequest> request;  // made at the first byte

  int Received() const { return request ? request->length : 0; }
  bool Idle() const { return Received() == 0; }
  // When this connection's time is up: idle, accepted + idleMs; else
  // started + deadlineMs.
  SteadyTime Deadline(int deadlineMs, int idleMs) const;
};

enum class ReadStep { kMore, kWhole, kFailed };

// Reads what the connection has for its request without blocking: the
// 14-byte header, its framing check, then the announced rest, never past
// it. kWhole when the request is complete (client.request->length bytes,
// selector set), kMore when more must come, kFailed (traced) when the peer
// closed, a read failed or the header was refused.
ReadStep ReadRequestPart(TcpClient& client, SteadyTime now);

// Traces why a connection whose deadline passed is closed: its header or
// the rest of its request did not arrive in time, or it stayed idle.
void TraceExpired(const TcpClient& client, int idleMs);

class TcpClientTable {
 public:
  TcpClientTable() = default;
  TcpClientTable(const TcpClientTable&) = delete;
  TcpClientTable& operator=(const TcpClientTable&) = delete;

  std::vector<TcpClient>& Clients() { return clients_; }
  std::size_t Size() const { return clients_.size(); }
  void Add(TcpClient client) { clients_.push_back(std::move(client)); }
  // Takes the connection at `index` out of the table (its socket is the
  // caller's); the order of the others may change.
  TcpClient Take(std::size_t index);
  // The index of the longest idle connection, or Size() when none is idle.
  std::size_t OldestIdle() const;

 private:
  std::vector<TcpClient> clients_;
};
