#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "CommonSVCMonComm/StatusConnection.h"
#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "platform/ListeningSocket.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"
#include "platform/WakeFd.h"

// Limits of the status server; tests shorten them.
struct TCPServerTiming {
  // The time one request may take to arrive whole, from the accept or from
  // the end of the answer before (and the time its answer may take to go
  // out): the console gives up its exchange after 2 s itself, so a request
  // slower than that has no one waiting for its answer.
  int readTimeoutMs = 2000;
  int connectionLimitMs = 10000;   // for one connection in all
  int requestsPerConnection = 16;  // requests served on one connection
  // Connections open at once. Honest clients are the consoles' exchanges
  // (a poll and at most one command each at a time); every connection holds
  // a descriptor of the few the communicator listener leaves to the rest of
  // the process, so the link takes a small share of them at most.
  int maxConnections = 32;
};

// The status server's socket side: it listens on 127.0.0.1 (its only client
// runs on this machine) on a port the system chooses, and one listen thread
// serves every open connection side by side, polling them all: a connection
// that is silent or sends its request slowly delays no other. A connection
// may carry several requests, one after the other; each request is read
// until its 18-byte frame header and the LEN bytes it announces have
// arrived (or, for a header without a length, the header alone), within
// the read time-out. Each request goes to ProcessData, then BuildResponse
// turns the same buffer into the answer, which is sent whole before the
// connection's next request is read. A connection ends on a late request or
// answer, a closed peer, a failed send, an empty answer, or its limits.
// A connection that has sent nothing holds only its descriptor. With
// maxConnections open, a new connection closes the oldest one that is not
// sending an answer: every honest client sends its request whole at once,
// so the connection waiting longest is the least likely to be one.
// The times of the connections, and the pause in accepting after a failed
// accept, run on the server's steady clock.
//
// Threads: StartServer and StopServer are called by one controlling thread;
// the getters from any thread. ProcessData and BuildResponse run on the
// listen thread, one request at a time. A derived class calls StopServer in
// its own destructor before its members go.
class TCPServer {
 public:
  // The largest backlog, as the communicator and automation servers have:
  // a burst of exchanges waits to be accepted rather than being refused.
  static constexpr int kBacklog = SOMAXCONN;
  static constexpr int kDefaultPort = 1971;

  // `clock` must outlive the object.
  explicit TCPServer(const TCPServerTiming& timing = {},
                     platform::SteadyClock& clock = platform::RealSteadyClock());
  // Stops the server.
  virtual ~TCPServer();
  TCPServer(const TCPServer&) = delete;
  TCPServer& operator=(const TCPServer&) = delete;

  // Binds 127.0.0.1 on a port the system chooses, listens, records the
  // port, sets the listening flag and then starts the listen thread, so the
  // port is the bound one once this returns 0. Returns -1 (last error: the
  // errno of the failed step) when the bind, the listen or the thread
  // fails, or when the server already runs.
  int StartServer();
  // Wakes the listen thread, waits for it (it ends once the request in hand
  // is answered, closing every connection) and closes the listen socket;
  // clears the listening flag.
  // Returns 0. The server can be started again.
  int StopServer();

  // The listening port; 1971 until the first bind.
  int GetPort() const { return port_.load(); }
  // Stores `port` when it lies in 1 to 65535.
  void SetPort(int port);
  bool IsListening() const { return listening_.load(); }
  // The errno of the last failed start, 0 when none.
  int GetLastError() const { return lastError_.load(); }

 protected:
  // Called with each request (buffer holds kLinkBufferSize bytes, `length`
  // of them the request). The base does nothing and returns 0.
  virtual int ProcessData(char* buffer, int length);
  // Fills the buffer with the answer and sets *length (0: nothing is sent
  // and the connection ends). The base leaves both, so it echoes.
  virtual int BuildResponse(char* buffer, int* length);

 private:
  using Connections = std::vector<std::unique_ptr<StatusConnection>>;

  void ListenThread();
  // Reads from or sends to a connection that poll found ready, then serves
  // the requests it holds. False when the connection is to be closed.
  bool Serve(StatusConnection& connection);
  // Serves the whole requests the connection holds, one after the other,
  // while each answer goes out at once. False when the connection ends.
  bool AnswerHeld(StatusConnection& connection);
  // Accepts the waiting clients. Returns when accepting may go on: now, or
  // after a pause when accepting fails (out of descriptors).
  SteadyTime AcceptWaiting(Connections& connections, SteadyTime now);
  // Closes the oldest connection that is not sending an answer. False when
  // every one is.
  static bool CloseOldest(Connections& connections);

  const TCPServerTiming timing_;
  platform::SteadyClock& clock_;
  std::atomic<int> port_{kDefaultPort};
  std::atomic<bool> listening_{false};
  std::atomic<int> lastError_{0};
  platform::ListeningSocket listenSocket_;
  platform::WakeFd wake_;
  platform::StoppableThread thread_;  // stops on wake_
};
