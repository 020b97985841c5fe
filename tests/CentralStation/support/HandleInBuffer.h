#pragma once
#include <cstdint>
#include <cstring>

#include "CentralStation/Listeners/PCSHandler.h"
#include "tests/CentralStation/support/TestCommunicator.h"

namespace testcomm {

// What HandleRecvData made of one request.
struct Handled {
  int length = 0;      // the reply's length; 0 held, -1 no reply
  bool send = false;   // a reply is to be sent
  Bytes buffer;        // the message buffer afterwards (the reply in its first `length` bytes)
};

// Hands `request` to HandleRecvData as the listener does: in a buffer of
// the listener's size whose bytes past the request are `fill`, from the
// connection `info`.
inline Handled HandleInBuffer(PCSProtocol& pcs, const IPConnectionInfo& info, const Bytes& request,
                              std::uint8_t fill = 0) {
  Handled h;
  h.buffer.assign(kCommBufferSize, fill);
  std::memcpy(h.buffer.data(), request.data(), request.size());
  const HandleResult result =
      HandleRecvData(pcs, info, h.buffer.data(), static_cast<int>(request.size()), 0);
  h.send = result.outcome == HandleOutcome::kReply;
  h.length = h.send ? result.length : result.outcome == HandleOutcome::kHeld ? 0 : -1;
  return h;
}

// The plain reply HandleRecvData gave `request` over a TCP connection it
// may not hold (socket -1), parsed; ok false for no reply.
inline Reply HandlePlain(PCSProtocol& pcs, const Bytes& request, std::uint8_t fill = 0,
                         int* length = nullptr) {
  IPConnectionInfo info{};
  info.connectionKind = kConnectionTcp;
  info.socket = -1;
  Handled h = HandleInBuffer(pcs, info, request, fill);
  if (length != nullptr) *length = h.length;
  if (h.length <= 0 || !h.send) return {};
  h.buffer.resize(static_cast<std::size_t>(h.length));
  return Parse(h.buffer, nullptr);
}

}  // namespace testcomm
