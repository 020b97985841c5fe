// Framing: the request's length, its header and its sender.
#include <cstdio>
#include <cstring>

#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "foundation/Trace.h"

namespace {

// A sender's MAC must begin with one of these three-byte prefixes, or the request is closed
// unanswered.
constexpr std::uint8_t kMacPrefixA[3] = {0x02, 0xA4, 0xE7};
constexpr std::uint8_t kMacPrefixB[3] = {0x06, 0xC3, 0xF1};

bool AcceptedMac(const std::uint8_t* mac) {
  return std::memcmp(mac, kMacPrefixA, 3) == 0 || std::memcmp(mac, kMacPrefixB, 3) == 0;
}

// Six bytes make twelve hex digits, so the 13-byte buffer holds them and the terminator exactly.
void MacText(const std::uint8_t* mac, char out[13]) {
  std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

}  // namespace

bool FrameRequest(PCSRequest& r) {
  TracePrintf(0, "PCS: Total recvd bytes %d.", r.length);
  if (r.length <= 0) {
    TracePrintf(0, "PCS: Error! HandleRecvData Recv zero bytes.");
    return false;
  }
  const auto length = static_cast<std::size_t>(r.length);
  // The total length the frame states must equal the bytes received. A short or over-long read is
  // closed unanswered.
  if (FrameTotalLength(r.message, length) != r.length) return false;
  ReadCommHeader(r.message, length, r.header);
  // The text is filled before the MAC check, so it is set even for a MAC that is then refused.
  MacText(r.Mac(), r.macText);
  if (!AcceptedMac(r.Mac())) {
    TracePrintf(0, "PCS: Error! Illegal MAC");
    return false;
  }
  return true;
}
