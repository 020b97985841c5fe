// Deciphering: the message's cipher, the deciphered bytes and their CRC.
#include <cstring>

#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/Trace.h"

namespace {

bool MakeCipher(PCSProtocol& pcs, bool known, const SubscriberKeys* keys, int selector,
                MessageCipher& cipher) {
  if (pcs.Settings().GetSharedCipher()) {
    cipher.shared = pcs.SharedCrypt();
    return cipher.shared != nullptr;
  }
  const int type = selector == kSelectorAes ? kCryptAesDerived : kCryptBlowfish;
  if (!known) {
    KeyTable table;
    if (!CipherKeyTable(table)) return false;
    cipher.own = std::make_unique<Crypt>(table.data() + kKeyTableUpperHalf, nullptr, nullptr, type);
    return true;
  }
  if (keys == nullptr) return false;
  // Both ciphers of a subscriber take key-data bytes 128 to 255: the
  // Blowfish schedule stored with it was computed from them.
  if (type == kCryptBlowfish) {
    cipher.own = std::make_unique<Crypt>(keys->keyData + kKeyTableUpperHalf, keys->sBoxes,
                                         keys->pArray, kCryptBlowfish);
  } else {
    cipher.own = std::make_unique<Crypt>(keys->keyData + kKeyTableUpperHalf, nullptr, nullptr,
                                         kCryptAesDerived);
  }
  return true;
}

}  // namespace

DecipherOutcome DecipherRequest(PCSRequest& r) {
  if (!MakeCipher(r.pcs, r.Known(), r.keys.get(), r.selector, r.cipher)) {
    TracePrintf(0, "PCS: MAC %.13s Error! Could Not Create Crypt Object.", r.macText);
    return DecipherOutcome::kRejected;
  }
  const auto length = static_cast<std::size_t>(r.length);
  if (!CheckMessageFrame(r.message, length, r.cipher.Get()->GetType())) {
    return DecipherOutcome::kRejected;
  }
  // The bytes as received: a request that fails its CRC is answered with
  // them, never with what deciphering made of them.
  std::uint8_t received[kCommMaxMessage];
  std::memcpy(received, r.message, length);
  if (!DecipherMessage(r.message, length, *r.cipher.Get())) return DecipherOutcome::kRejected;
  if (!CheckMessageCRC(r.message, length, r.header.PadCount())) {
    std::memcpy(r.message, received, length);
    return DecipherOutcome::kBadCrc;
  }
  TracePrintf(0, "PCS: MAC %.13s Crc Check OK", r.macText);
  r.bodyLength = ReceivedBodyLength(length, r.header.PadCount());
  r.type = MessageType(r.message, length);
  return DecipherOutcome::kDeciphered;
}
