// The TCP automation server's poll of its client.
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Automation/MASSocket.h"
#include "foundation/Trace.h"
#include "platform/SocketWait.h"

namespace {

// Only answer[0] is examined. Up to 10 bytes are read, and anything beyond that stays in the
// socket.
constexpr std::size_t kPollAnswerRead = 10;

}  // namespace

// A failed poll closes the client and marks the connection down; through SetMASConnectStatus(-1)
// this clears the ACK and poll state and calls failPendingAlarms.
bool MASProtocol::SendAutomationSupervision() {
  if (SendPoll()) return true;
  CloseClient();
  SetMASConnectStatus(-1);
  return false;
}

bool MASProtocol::SendPoll() {
  // The descriptor is read once, so the traces and the socket calls all use the same value.
  const int client = client_;
  const std::string_view poll(kAutomationPoll);
  TracePrintf(0, "AutoIP:  -->Send Poll: %.80s on sock %d", kAutomationPoll, client);
  std::uint8_t answer[kPollAnswerRead] = {};
  bool ok = false;
  // The send is non-blocking, and a partial send counts as a failure; MSG_NOSIGNAL stops a closed
  // peer from raising SIGPIPE.
  const ssize_t n = ::send(client, poll.data(), poll.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n != static_cast<ssize_t>(poll.size())) {
    // err is 0 for a short send, which therefore gets the generic trace.
    const unsigned long err = n < 0 ? static_cast<unsigned long>(errno) : 0;
    if (err == ECONNRESET) {
      TracePrintf(0, "AutoIP: SendPoll Error  %lu - Lost Connection!", err);
    } else if (err == ENOTCONN) {
      TracePrintf(0, "AutoIP: SendPoll Error  %lu - Network Error!", err);
    } else {
      TracePrintf(0, "AutoIP: SendPoll Error! %lu", err);
    }
  } else if (platform::WaitReady(client, POLLIN, wake_.Fd(),
                                 platform::DeadlineAfter(socketWaitMs_.load(), steadyClock_),
                                 steadyClock_) !=
             platform::WaitResult::kReady) {
    // This is also reached when wake_ cuts the wait short, as StopLocked does.
    TracePrintf(0, "AutoIP: SendPoll Error Recv ACK! Timeout on %d", client);
  } else {
    const ssize_t got = ::recv(client, answer, sizeof answer, MSG_DONTWAIT);
    // Zero bytes means the peer closed. A negative result is an error; it gets no trace and also
    // leaves ok false.
    if (got == 0) {
      TracePrintf(0, "AutoIP: Error! Poll Response Recv zero bytes. Auto IP closed connection. %d",
                  client);
    } else if (got > 0) {
      // Any byte received counts as a good answer, NAK included; only an ACK ends the pending
      // poll.
      ok = true;
      TracePrintf(0, "AutoIP: <--Poll Resp Recvd: %.80s on %d", std::to_string(answer[0]).c_str(),
                  client);
      switch (answer[0]) {
        case kAutomationACK:
          pollPending_ = false;
          pollCountdown_ = 0;
          TracePrintf(0, "AutoIP: Send Poll Recvd ACK");
          break;
        case kAutomationPollRequest:
          TracePrintf(0, "AutoIP: Send Poll Recvd Poll Request");
          break;
        case kAutomationNAK:
          TracePrintf(0, "AutoIP: Send Poll Recvd NAK");
          break;
        default:
          TracePrintf(0, "AutoIP: Send Poll Recvd unexpected value");
          break;
      }
      // The first success after a disconnect marks the connection up and starts the next alarm.
      SetMASConnectStatus(client);
    }
  }
  // answer[0] is 0 when nothing was read, because the buffer starts zeroed.
  NotifyTraffic(poll, answer[0], ok);
  return ok;
}
