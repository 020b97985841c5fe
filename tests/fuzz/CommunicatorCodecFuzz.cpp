// Feeds arbitrary bytes to the communicator message codec the way the
// listeners and the message handler do: framing, deciphering, CRC, body
// reads and the reply builders. Built with libFuzzer and AddressSanitizer, so
// any read or write outside the message or its buffer stops the run.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "CentralStation/Codec/CommunicatorBodies.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/InstallSettings.h"

namespace {

struct Ciphers {
  Ciphers() {
    InstallSettings settings;
    for (std::size_t i = 0; i < settings.cipherKeyTable.size(); ++i)
      settings.cipherKeyTable[i] = static_cast<unsigned char>(i * 13 + 5);
    settings.deriveMask = {0x11, 0x22, 0x33, 0x44};
    settings.xorKey = 0x5C;
    SetCipherKeyMaterial(settings);
    unsigned char key[128];
    for (int i = 0; i < 128; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    blowfish = std::make_unique<Crypt>(key, nullptr, nullptr, kCryptBlowfish);
    aes = std::make_unique<Crypt>(key, nullptr, nullptr, kCryptAesDerived);
  }
  std::unique_ptr<Crypt> blowfish, aes;
};

void Handle(const std::uint8_t* data, std::size_t size, const Crypt& cipher) {
  // The message exactly as received: anything read past it is caught.
  std::vector<std::uint8_t> message(data, data + size);
  if (FrameTotalLength(message.data(), message.size()) < 0) return;
  if (!CheckMessageFrame(message.data(), message.size(), cipher.GetType())) return;
  if (!DecipherMessage(message.data(), message.size(), cipher)) return;
  CommHeader header;
  ReadCommHeader(message.data(), message.size(), header);
  CheckMessageCRC(message.data(), message.size(), header.PadCount());
  FirmwareVersionText(message.data(), message.size());
  const int type = MessageType(message.data(), message.size());
  const int bodyLength = ReceivedBodyLength(message.size(), header.PadCount());
  if (bodyLength < 0) return;
  const std::uint8_t* body = message.data() + kCommBodyOffset;
  const std::size_t body_size = static_cast<std::size_t>(bodyLength);
  BodyHeader bodyHeader;
  ReadBodyHeader(body, body_size, bodyHeader);
  if (body_size >= kSupervisionQOSKind + 2)
    QOSDataLength(body, body_size, ReadBE16(body + kSupervisionQOSKind));
  QOSDataLength(body, body_size, kQOSKindSimple, kLateCheckInQOSData);
  AlarmVoiceBit(body, body_size);
  AlarmDelaySeconds(body, body_size);

  // The reply is built in a request-sized buffer, as the handler does.
  std::vector<std::uint8_t> buffer(kCommBufferSize, 0);
  std::memcpy(buffer.data(), message.data(), message.size());
  int replyBody = 0;
  int extra = 0;
  if (type == kBodyAlarm || type == kBodyDelayedAlarm)
    replyBody = BuildAlarmAck(buffer.data(), buffer.size(), body_size, kAckFull, extra);
  else if (type == kBodySupervision)
    replyBody = BuildCheckInAnswer(buffer.data(), buffer.size(), false);
  else if (type == kBodyRegistration)
    replyBody = BuildRegistrationResult(buffer.data(), buffer.size(), kRegistered, true);
  if (replyBody < 0) return;
  BuildOutputMessage(buffer.data(), buffer.size(), replyBody, false, &cipher);
}

// Uses the input as the fields and body of a well-formed message, built with
// the codec, so the deeper paths run even when random bytes seldom frame.
void HandleBuilt(const std::uint8_t* data, std::size_t size, const Crypt& cipher) {
  if (size < 6) return;
  std::vector<std::uint8_t> buffer(kCommBufferSize, 0);
  std::memcpy(buffer.data(), kCommMagic, 6);
  WriteLE16(buffer.data() + 6, static_cast<std::uint16_t>(ReadLE16(data) | kFlagEnciphered));
  WriteLE16(buffer.data() + 8, ReadLE16(data + 2));
  WriteLE16(buffer.data() + 12, ReadLE16(data + 4));
  const std::size_t bodyLength = std::min(size - 6, kCommMaxMessage - kCommMinMessage);
  std::memcpy(buffer.data() + kCommBodyOffset, data + 6, bodyLength);
  const int total =
      BuildOutputMessage(buffer.data(), buffer.size(), static_cast<int>(bodyLength), false, &cipher);
  if (total > 0) Handle(buffer.data(), static_cast<std::size_t>(total), cipher);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Ciphers ciphers;
  if (size > kCommMaxMessage + 1) return 0;
  Handle(data, size, *ciphers.blowfish);
  Handle(data, size, *ciphers.aes);
  HandleBuilt(data, size, *ciphers.blowfish);
  HandleBuilt(data, size, *ciphers.aes);
  return 0;
}
