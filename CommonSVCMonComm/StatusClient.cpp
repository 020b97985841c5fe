/*
 * Carries a status command to the service and its reply back. ExchangeCommand protects the text,
 * frames it, connects and sends, then calls ReadReply, which decrypts the reply and parses it into
 * status_. Each exchange's stop flag sits in running_ while the exchange runs, so StopSession can
 * reach it. Three locks keep shared state apart: protectionLock_ for the protector and its port,
 * exchangesLock_ for running_ and statusLock_ for status_.
 */
#include "CommonSVCMonComm/StatusClient.h"

#include <algorithm>

#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "foundation/TextBounds.h"

StatusClient::StatusClient(const CryptProtectSVCMON::EntropyTable& entropy,
                           const platform::Clock& clock, platform::SteadyClock& steadyClock)
    : TCPClient(steadyClock), protection_(entropy, clock) {}

int StatusClient::StartSession(int length, const char* text) {
  // Only StopSession can set this flag, through running_.
  std::atomic<bool> stop{false};
  return ExchangeCommand(length, text, stop);
}

void StatusClient::StopSession() {
  {
    std::lock_guard lock(exchangesLock_);
    for (std::atomic<bool>* token : running_) token->store(true);
  }
  lastReplyGood_.store(false);
}

ServiceStatus StatusClient::GetServiceStatus() const {
  std::lock_guard lock(statusLock_);
  return status_;
}

std::string StatusClient::GetMASIP() const {
  std::lock_guard lock(statusLock_);
  return status_.MASIP;
}

void StatusClient::ClearConfigRefresh() {
  std::lock_guard lock(statusLock_);
  status_.CFGREFRESH = 0;
}

bool StatusClient::Encrypt(std::string_view text, std::string& payload) {
  std::lock_guard lock(protectionLock_);
  // The port is copied from the client's port under the same lock as the protection, because every
  // exchange shares protection_.
  protection_.SetPort(GetPort());
  return protection_.EncryptData(text, payload);
}

bool StatusClient::Decrypt(std::string_view payload, std::string& text) {
  std::lock_guard lock(protectionLock_);
  protection_.SetPort(GetPort());
  return protection_.DecryptData(payload, text);
}

int StatusClient::ExchangeCommand(int length, const char* text, std::atomic<bool>& stop) {
  if (length < 0 || text == nullptr ||
      static_cast<std::size_t>(length) > CryptProtectSVCMON::kMaxText) {
    return -1;
  }
  std::string payload;
  if (!Encrypt(std::string_view(text, static_cast<std::size_t>(length)), payload)) return -1;
  const std::string frame =
      FormatFrameHeader(kRequestTag, static_cast<int>(payload.size())) + payload;
  {
    std::lock_guard lock(exchangesLock_);
    // Listed before connecting, so StopSession can set the flag during the connect, send and read;
    // the flag belongs to the caller, so it must be removed before returning.
    running_.push_back(&stop);
  }
  int result = 0;
  bool good = false;
  int socket = -1;
  // A flag already set gives 0 without connecting or sending.
  if (!stop.load()) {
    result = -1;
    if (Connect2(socket, &stop) && !stop.load() &&
        SendBytes2(static_cast<int>(frame.size()), frame.data(), socket, &stop) > 0 && !stop.load()) {
      result = ReadReply(socket, stop);
      good = result > 0;
    }
  }
  Disconnect2(socket);
  {
    std::lock_guard lock(exchangesLock_);
    running_.erase(std::find(running_.begin(), running_.end(), &stop));
  }
  lastReplyGood_.store(good);
  return result;
}

// Reads the reply frame and takes its values. Returns the payload bytes
// read when the reply opened and parsed; 0 for no valid header; -1 for a
// short read or a reply that does not open.
int StatusClient::ReadReply(int socket, std::atomic<bool>& stop) {
  char header[kFrameHeaderSize];
  if (RecvBytes2(sizeof header, header, socket, &stop) != static_cast<int>(sizeof header)) {
    return -1;
  }
  const int length = ParseFrameHeader(std::string_view(header, sizeof header), kReplyTag);
  if (length <= 0 || stop.load()) return 0;
  std::string payload(static_cast<std::size_t>(length), '\0');
  if (RecvBytes2(length, payload.data(), socket, &stop) != length) return -1;
  std::string text;
  if (!Decrypt(payload, text)) return -1;
  // Parsed under statusLock_, so readers never see a half-written status.
  std::lock_guard lock(statusLock_);
  ParseStatusReply(text, status_);
  return length;
}
