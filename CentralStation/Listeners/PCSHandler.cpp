/*
 * Runs one request through its steps in order: framing, subscriber look-up, deciphering, then
 * dispatch and the answer. A framing failure or a rejected decipher returns an empty result, which
 * means no reply.
 */
#include "CentralStation/Listeners/PCSHandler.h"

#include <cstdio>

#include "CentralStation/Listeners/PCSHandlerRequest.h"

// Writes the account as four uppercase hex digits plus the terminator, so 0x12AB becomes "12AB".
void AccountText(std::uint16_t account, char out[5]) {
  std::snprintf(out, 5, "%02X%02X", account >> 8, account & 0xFF);
}

BodyHeader Header(const std::uint8_t* message, int bodyLength) {
  BodyHeader h;
  // A body shorter than the header leaves every field at its default.
  if (bodyLength >= static_cast<int>(kBodyHeaderSize)) {
    ReadBodyHeader(message + kCommBodyOffset, static_cast<std::size_t>(bodyLength), h);
  }
  return h;
}

HandleResult HandleRecvData(PCSProtocol& pcs, const IPConnectionInfo& info, std::uint8_t* message,
                            int length, int selector, JournalTicket* kept) {
  PCSRequest r(pcs, info, message, length, selector, kept);
  if (!FrameRequest(r)) return {};
  r.lookup = LookUpSubscriber(r);
  switch (DecipherRequest(r)) {
    case DecipherOutcome::kRejected:
      return {};
    case DecipherOutcome::kBadCrc:
      return AnswerBadCrc(r);
    case DecipherOutcome::kDeciphered:
      break;
  }
  return AnswerRequest(r, DispatchRequest(r));
}
