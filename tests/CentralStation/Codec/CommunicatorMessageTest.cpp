/*
 * Builds replies to communicator requests and checks them byte for byte, and by receiving them
 * back through the frame check, decipher and CRC steps a receiver uses. A manual clock fixes the
 * time stamp. SetUp installs pattern key material, and every Crypt is made from the same 128-byte
 * key, so one Crypt object both enciphers and deciphers each message. The body builders write
 * acknowledgements, check-in answers, registration results and session replies over the request
 * body at offset 48. BuildOutputMessage then frames, pads and enciphers them in the same buffer.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "CentralStation/Codec/CommunicatorBodies.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/Crc16.h"
#include "tests/CentralStation/Codec/CommunicatorTestSupport.h"
#include "tests/support/InstallConf.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using commtest::Request;

// 2026-12-15 04:05:06 UTC.
platform::ManualClock TestClock() {
  // A fixed instant, so the UTC stamp at offsets 20 to 25 of every reply is known.
  return platform::ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(1797307506)));
}

Bytes KeyData(std::uint8_t seed) {
  // 128 bytes stepping by 7 from the seed and wrapping at 256; another seed gives another key, as
  // the wrong-key case needs.
  Bytes key(128);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

enum class Cipher { kPlain, kBlowfish, kAes };
const char* Name(Cipher c) {
  return c == Cipher::kPlain ? "plain" : c == Cipher::kBlowfish ? "Blowfish" : "AES";
}

class CommunicatorMessageTest : public ::testing::Test {
 protected:
  // Installs the key material before any test builds a Crypt through Make.
  void SetUp() override { SetCipherKeyMaterial(testsupport::PatternInstallSettings()); }

  // Returns a Crypt over the fixed key for the cipher, or null for plain, which BuildOutputMessage
  // and Receive take as no cipher.
  std::unique_ptr<Crypt> Make(Cipher c) {
    const Bytes key = KeyData(0x31);
    if (c == Cipher::kBlowfish) return std::make_unique<Crypt>(key.data(), nullptr, nullptr, kCryptBlowfish);
    if (c == Cipher::kAes) return std::make_unique<Crypt>(key.data(), nullptr, nullptr, kCryptAesDerived);
    return nullptr;
  }
  // These request header values follow the cipher: the enciphered flag, the AES bit in the word at
  // offset 8, and the type the frame check expects.
  static std::uint16_t FlagsFor(Cipher c) { return c == Cipher::kPlain ? 0 : kFlagEnciphered; }
  static std::uint16_t SelectorFor(Cipher c) { return c == Cipher::kAes ? kCipherAesBit : 0; }
  static int TypeFor(Cipher c) {
    return c == Cipher::kBlowfish ? kCryptBlowfish : c == Cipher::kAes ? kCryptAesDerived : 0;
  }

  // What the receiving side does with `length` bytes: frame, decipher, CRC.
  // Returns the body length, or -1 when any step refuses.
  static int Receive(Bytes& m, int length, const Crypt* cipher, int cryptType) {
    // Framing is checked on this copy, while deciphering works in place on m, so the caller reads
    // the plain body from m afterwards.
    const Bytes exact(m.begin(), m.begin() + length);  // nothing past the message
    if (!CheckMessageFrame(exact.data(), exact.size(), cryptType)) return -1;
    if (cipher != nullptr && !DecipherMessage(m.data(), static_cast<std::size_t>(length), *cipher)) return -1;
    CommHeader header;
    // The header is read after deciphering; its pad count places the CRC and bounds the body.
    ReadCommHeader(m.data(), m.size(), header);
    if (!CheckMessageCRC(m.data(), static_cast<std::size_t>(length), header.PadCount())) return -1;
    return ReceivedBodyLength(static_cast<std::size_t>(length), header.PadCount());
  }

  platform::ManualClock clock_ = TestClock();
};

TEST_F(CommunicatorMessageTest, PlainPingReplyByteForByte) {
  Bytes m = Request(0x0123, 0x0400, kKindPing, {});
  // No body, no session data and no cipher give the 50-byte minimum: fields up to 48 and the CRC
  // at 48.
  const int total = BuildOutputMessage(m.data(), m.size(), 0, false, nullptr, clock_);
  ASSERT_EQ(total, 50);
  const Bytes expectedHead = {
      'C', 'B', 'K', 'P', 'P', 'R',    // magic
      0x23, 0x01,                      // flags as received
      0x00, 0x04,                      // cipher and origin word left alone
      0x24, 0x00,                      // 36 bytes after the header, pad 0
      0x00, 0x00,                      // kind
      0x02, 0xA4, 0xE7, 0x00, 0x00, 0x01,  // MAC
      26, 12, 15, 4, 5, 6,             // UTC time stamp
      0x44, 0x44, 0x11, 0x11,          // echo: request bytes 29, 29, 26, 26
      0x02, 0x00,                      // reply kind 2: no body
      0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,  // reserved as received
      0x01, 0x00, 0x02, 0x00, 0x03, 0x00,              // firmware 1.2.3
      0xEE, 0x0B,                      // body length field as received
  };
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 48), expectedHead);
  // The CRC covers bytes 20 to 47 and is stored little-endian at 48 and 49.
  const std::uint16_t crc = CalcCRC16(&m[20], 28);
  EXPECT_EQ(m[48], crc & 0xFF);
  EXPECT_EQ(m[49], crc >> 8);
}

TEST_F(CommunicatorMessageTest, RoundTripEveryBodyLengthAndCipher) {
  for (Cipher c : {Cipher::kPlain, Cipher::kBlowfish, Cipher::kAes}) {
    for (int n : {0, 13, 14, 16, 41, 54, 72, 80, 87, 292}) {
      SCOPED_TRACE(std::string(Name(c)) + " n=" + std::to_string(n));
      const auto cipher = Make(c);
      Bytes body(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3 + 1);
      Bytes m = Request(FlagsFor(c), static_cast<std::uint16_t>(SelectorFor(c) | kOrigin4GLTE), kKindTypedFirst, body);
      const int total = BuildOutputMessage(m.data(), m.size(), n, false, cipher.get(), clock_);
      const int plain = 50 + n;
      int pad = 0;
      // Blowfish pads the part after byte 20 to a multiple of 8, adding nothing when it already
      // fits. For n = 14, 64 bytes leave 44 after byte 20, so the pad is 4 and the total 68.
      if (c == Cipher::kBlowfish) pad = (8 - (plain - 20) % 8) % 8;
      // AES always adds 1 to 16 bytes. n = 14 gives 44 after byte 20 and a pad of 16 - 12 = 4; n =
      // 16 gives 46 and a pad of 2.
      if (c == Cipher::kAes) pad = 16 - (plain - 20) % 16;
      ASSERT_EQ(total, plain + pad);
      const std::uint16_t lengthWord = ReadLE16(&m[10]);
      // The low bits hold total - 14, pad included.
      EXPECT_EQ(lengthWord & kLengthMask, total - 14);
      // AES moves the pad into the low bits of byte 8 beside 0x40 and leaves the length word's top
      // bits at 0; the other ciphers keep the pad in the length word.
      if (c == Cipher::kAes) {
        EXPECT_EQ(m[8], 0x40 | pad);
        EXPECT_EQ(m[9], 0) << "origin bits read 0 in an AES reply";
        EXPECT_EQ(lengthWord >> 13, 0);
      } else {
        EXPECT_EQ(lengthWord >> 13, pad);
        EXPECT_EQ(ReadLE16(&m[8]), kOrigin4GLTE) << "the word at 8 is kept";
      }
      // Received back, the body must be n bytes and unchanged at 48, and the reply kind at 30
      // tells an empty body from a filled one.
      EXPECT_EQ(Receive(m, total, cipher.get(), TypeFor(c)), n);
      EXPECT_EQ(Bytes(m.begin() + 48, m.begin() + 48 + n), body);
      EXPECT_EQ(ReadLE16(&m[30]), n == 0 ? kReplyNoBody : kReplyBody);
    }
  }
}

TEST_F(CommunicatorMessageTest, CorruptedMessagesFailTheCrc) {
  for (Cipher c : {Cipher::kPlain, Cipher::kBlowfish, Cipher::kAes}) {
    SCOPED_TRACE(Name(c));
    const auto cipher = Make(c);
    Bytes m = Request(FlagsFor(c), SelectorFor(c), kKindTypedFirst, Bytes(41, 0x5A));
    const int total = BuildOutputMessage(m.data(), m.size(), 41, false, cipher.get(), clock_);
    ASSERT_GT(total, 0);
    // A single bit flipped at offset 60, inside the 41-byte body, must make Receive refuse.
    m[60] ^= 0x08;
    EXPECT_EQ(Receive(m, total, cipher.get(), TypeFor(c)), -1);
  }
  // Deciphered with another subscriber's key, the CRC fails too.
  const Bytes other = KeyData(0x99);
  Crypt wrong(other.data(), nullptr, nullptr, kCryptBlowfish);
  const auto right = Make(Cipher::kBlowfish);
  Bytes m = Request(kFlagEnciphered, 0, kKindTypedFirst, Bytes(16, 0x01));
  const int total = BuildOutputMessage(m.data(), m.size(), 16, false, right.get(), clock_);
  EXPECT_EQ(Receive(m, total, &wrong, kCryptBlowfish), -1);
}

TEST_F(CommunicatorMessageTest, ReplyLengthLimits) {
  struct Case {
    Cipher cipher;
    int n;
    std::size_t capacity;
    int expected;
  };
  // Plain 1450 gives 50 + 1450 = 1500, the frame maximum. AES 1440 gives 1490, with 1470 after
  // byte 20 and a pad of 2, so 1492. AES 1450 has 1480 after byte 20, pad 8, so 1508. Blowfish
  // 1447 has 1477 after byte 20, pad 3, so 1500.
  const Case cases[] = {
      {Cipher::kPlain, 1450, kCommBufferSize, 1500},
      {Cipher::kPlain, 1451, kCommBufferSize, -1},
      {Cipher::kAes, 1440, kCommBufferSize, 1492},
      {Cipher::kAes, 1450, kCommBufferSize, -1},  // padded to 1508
      {Cipher::kBlowfish, 1447, kCommBufferSize, 1500},  // padded by 3
      {Cipher::kBlowfish, 1451, kCommBufferSize, -1},
      {Cipher::kPlain, 10, 75, -1},  // no room for the worst padding
      {Cipher::kPlain, -1, kCommBufferSize, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.cipher)) + " n=" + std::to_string(c.n));
    const auto cipher = Make(c.cipher);
    Bytes m = Request(FlagsFor(c.cipher), SelectorFor(c.cipher), kKindTypedFirst, {});
    // Only the body length and the buffer capacity matter here; the body bytes stay zero.
    m.resize(c.capacity);
    EXPECT_EQ(BuildOutputMessage(m.data(), m.size(), c.n, false, cipher.get(), clock_), c.expected);
  }
  Bytes m = Request(kFlagEnciphered, 0, kKindTypedFirst, {});
  EXPECT_EQ(BuildOutputMessage(m.data(), m.size(), 0, false, nullptr, clock_), -1)
      << "a message flagged enciphered is never sent in the clear";
}

TEST_F(CommunicatorMessageTest, PlainReplyWithAnAesCipherKeepsItsWords) {
  const auto aes = Make(Cipher::kAes);
  Bytes m = Request(0, 0x1845, kKindTypedFirst, Bytes(14, 0));
  // Flags 0 send the reply in the clear despite the AES Crypt, so no pad is added: 50 + 14 = 64
  // with a length word of 50, and the word at 8 stays as received.
  const int total = BuildOutputMessage(m.data(), m.size(), 14, false, aes.get(), clock_);
  EXPECT_EQ(total, 64);
  EXPECT_EQ(ReadLE16(&m[8]), 0x1845);
  EXPECT_EQ(ReadLE16(&m[10]), 50);
}

// Request bodies as a communicator writes them, and the full exchange:
// request built and received, reply body built, reply built and received.
Bytes AlarmBody(std::uint16_t type, std::uint8_t voice) {
  // 41 bytes: a 12-byte big-endian header of type, city, CSID, account, sequence and data length,
  // then 29 data bytes.
  Bytes b(41, 0);
  WriteBE16(&b[0], type);
  WriteBE16(&b[2], 0x0102);   // city
  WriteBE16(&b[4], 0x0304);   // CSID
  WriteBE16(&b[6], 0xBEEF);   // account
  WriteBE16(&b[8], 0x0042);   // sequence
  WriteBE16(&b[10], 29);      // data length
  // Distinct filler, so echoed bytes can be told from zeros.
  for (int i = 12; i < 41; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x60 + i);
  b[23] = 0xD1; b[24] = 0xD2;  // acknowledgement token
  b[25] = voice;
  WriteBE16(&b[37], 300);      // delay
  return b;
}

TEST_F(CommunicatorMessageTest, AlarmExchangeForEveryCipher) {
  for (Cipher c : {Cipher::kPlain, Cipher::kBlowfish, Cipher::kAes}) {
    SCOPED_TRACE(Name(c));
    const auto cipher = Make(c);
    Bytes m = Request(FlagsFor(c), SelectorFor(c), kKindTypedFirst, AlarmBody(kBodyAlarm, 1));
    // The request is built through BuildOutputMessage so it is enciphered as sent; Receive then
    // leaves its plain form in m.
    const int requestLength = BuildOutputMessage(m.data(), m.size(), 41, false, cipher.get(), clock_);
    const int received = Receive(m, requestLength, cipher.get(), TypeFor(c));
    ASSERT_EQ(received, 41);
    EXPECT_EQ(MessageType(m.data(), static_cast<std::size_t>(requestLength)), kBodyAlarm);
    BodyHeader header;
    ASSERT_TRUE(ReadBodyHeader(&m[48], 41, header));
    EXPECT_EQ(header.account, 0xBEEF);
    // The voice byte is 1 here, so bit 0 is set.
    EXPECT_TRUE(AlarmVoiceBit(&m[48], 41));

    int extra = -1;
    // The acknowledgement overwrites the request body in the same buffer. The set voice bit with
    // kAckFull makes extra 3.
    ASSERT_EQ(BuildAlarmAck(m.data(), m.size(), 41, kAckFull, extra), kAckSize);
    EXPECT_EQ(extra, 3);
    const int replyLength = BuildOutputMessage(m.data(), m.size(), kAckSize, false, cipher.get(), clock_);
    ASSERT_EQ(Receive(m, replyLength, cipher.get(), TypeFor(c)), kAckSize);
    // The type with its top bit set, then the echoed city, CSID, account and sequence, data length
    // 4, and the token; byte 14 and the kind come last.
    const Bytes expectedAck = {0x80, 0x01, 0x01, 0x02, 0x03, 0x04, 0xBE, 0xEF,
                               0x00, 0x42, 0x00, 0x04, 0xD1, 0xD2, 0x03, 0x02};
    EXPECT_EQ(Bytes(m.begin() + 48, m.begin() + 64), expectedAck);
    EXPECT_EQ(ReadLE16(&m[30]), kReplyBody);
  }
}

// Byte 14 and extra are 3 only when bit 0 of the voice byte is set and the kind is full; a partial
// acknowledgement of a delayed alarm gives 0 for both.
TEST_F(CommunicatorMessageTest, AckTable) {
  struct Case {
    std::uint16_t type;
    std::uint8_t voiceByte;
    int kind;
    std::uint8_t byte14;
    int extra;
  };
  const Case cases[] = {
      {kBodyAlarm, 0x00, kAckFull, 0, 0},
      {kBodyAlarm, 0x01, kAckFull, 3, 3},
      {kBodyAlarm, 0xFE, kAckFull, 0, 0},  // only bit 0 is the voice bit
      {kBodyDelayedAlarm, 0x01, kAckPartial, 0, 0},
      {kBodyDelayedAlarm, 0x01, kAckFull, 3, 3},
  };
  for (const Case& c : cases) {
    Bytes m = Request(0, 0, kKindTypedFirst, AlarmBody(c.type, c.voiceByte));
    int extra = -1;
    ASSERT_EQ(BuildAlarmAck(m.data(), m.size(), 41, c.kind, extra), 16);
    EXPECT_EQ(ReadBE16(&m[48]), c.type | 0x8000);
    EXPECT_EQ(m[62], c.byte14);
    EXPECT_EQ(m[63], c.kind);
    EXPECT_EQ(extra, c.extra);
    EXPECT_EQ(ReadLE16(&m[46]), 0x0BEE) << "the body length field is kept";
  }
  Bytes m = Request(0, 0, kKindTypedFirst, AlarmBody(kBodyAlarm, 0));
  int extra = 0;
  EXPECT_EQ(BuildAlarmAck(m.data(), m.size(), 40, kAckFull, extra), -1) << "short alarm body";
}

TEST_F(CommunicatorMessageTest, AlarmDataFields) {
  Bytes body = AlarmBody(kBodyDelayedAlarm, 0);
  EXPECT_EQ(AlarmDelaySeconds(body.data(), body.size()), 300);
  // The stamp fills body bytes 27 to 34 and leaves 35 onward as they were.
  ASSERT_TRUE(StampAlarmReception(body.data(), body.size(), {2026, 12, 15, 4, 5, 6}));
  const Bytes stamped = {12, 15, 26, 4, 5, 6, 0x00, 0xFE};
  EXPECT_EQ(Bytes(body.begin() + 27, body.begin() + 35), stamped);
  EXPECT_EQ(body[35], 0x60 + 35) << "passed through";
  // 40 bytes are one short of the 41 these fields need, so both calls refuse.
  EXPECT_FALSE(StampAlarmReception(body.data(), 40, {2026, 1, 1, 0, 0, 0}));
  EXPECT_EQ(AlarmDelaySeconds(body.data(), 40), -1);
}

TEST_F(CommunicatorMessageTest, CheckInAndRegistrationBodies) {
  Bytes body(100, 0xEE);
  WriteBE16(&body[0], kBodySupervision);
  WriteBE16(&body[2], 0x0102);
  WriteBE16(&body[4], 0x0304);
  WriteBE16(&body[6], 0x0506);
  WriteBE16(&body[8], 0x0708);
  for (bool qos : {false, true}) {
    Bytes m = Request(0, 0, kKindTypedFirst, body);
    // The 14-byte answer echoes the four header words, sets data length 2, and carries 0x1A only
    // when QOS is asked for. Unlike the acknowledgement, it rewrites the length field at 46 to 14.
    ASSERT_EQ(BuildCheckInAnswer(m.data(), m.size(), qos), 14);
    const Bytes expected = {0x80, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x00, 0x02, 0x00, static_cast<std::uint8_t>(qos ? 0x1A : 0x00)};
    EXPECT_EQ(Bytes(m.begin() + 48, m.begin() + 62), expected);
    EXPECT_EQ(ReadLE16(&m[46]), 14);
  }

  Bytes registration(292, 0x77);  // key data from offset 36
  WriteBE16(&registration[0], kBodyRegistration);
  WriteBE16(&registration[2], 0x0102);
  struct Case {
    std::uint8_t result;
    bool notice;
    std::uint16_t dataLength;
    bool text;
  };
  // Only result 0 with the notice adds the 29-character text, raising the data length from 2 to
  // 31; result 3 with the notice gets no text.
  for (const Case c : {Case{0, false, 2, false}, Case{0, true, 31, true}, Case{3, true, 2, false},
                       Case{4, false, 2, false}}) {
    Bytes m = Request(0, 0, kKindTypedFirst, registration);
    // The reply is 54 bytes for each result, and the zeros after the data clear the request's key
    // data.
    ASSERT_EQ(BuildRegistrationResult(m.data(), m.size(), c.result, c.notice), 54);
    EXPECT_EQ(ReadBE16(&m[48]), 0x8005);
    EXPECT_EQ(ReadBE16(&m[50]), 0x0102) << "city as received";
    EXPECT_EQ(ReadBE16(&m[58]), c.dataLength);
    EXPECT_EQ(m[60], 0);
    EXPECT_EQ(m[61], c.result);
    Bytes rest(m.begin() + 62, m.begin() + 102);
    Bytes expected(40, 0);
    if (c.text) std::memcpy(expected.data(), "SUPERVISION ENABLED ON SEC CS", 29);
    EXPECT_EQ(rest, expected) << "nothing of the request's key data remains";
    EXPECT_EQ(ReadLE16(&m[46]), 0x0BEE);
  }
}

TEST_F(CommunicatorMessageTest, SessionReplyTable) {
  const std::string longUrl(100, 'u');
  struct Case {
    int requestType;
    std::string_view text;
    int length;
    std::uint16_t bodyType;
    std::uint16_t kind;
    std::uint16_t dataLength;
  };
  // Types 1, 3 and 4 give 13-byte replies carrying the value, and type 7 gives a 14-byte check-in
  // style reply. Texts are cut to leave room for the 12-byte header and a terminating zero. The
  // 22-character text fits whole, while the 100-character one is cut to 72 - 13 = 59 for type 5
  // and 87 - 13 = 74 for type 6.
  const Case cases[] = {
      {1, "", 13, 0x8006, 0x9E78, 1},
      {3, "", 13, 0x8007, 0x9E78, 1},
      {4, "", 13, 0x8008, 0x9E78, 1},
      {7, "", 14, 0x8003, 0x9E78, 2},
      {5, "https://code.example/x", 72, 0x800E, 0x9E78, 22},
      {5, longUrl, 72, 0x800E, 0x9E78, 59},
      {6, longUrl, 87, 0x800F, 0x9E78, 74},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requestType);
    Bytes m = Request(0, 0, kKindPing, Bytes(12, 0));
    WriteBE16(&m[56], 0x0042);  // the sequence in the buffer stays
    SessionReply reply;
    reply.requestType = c.requestType;
    reply.city = 0x0A0B;
    reply.csid = 0x0C0D;
    reply.account = 0x1234;
    reply.value = 0x5A;
    reply.text = c.text;
    bool sessionData = true;
    ASSERT_EQ(BuildSessionReply(m.data(), m.size(), reply, sessionData), c.length);
    // Each of these replies is typed with kind 0x9E78, so the session-data flag is cleared though
    // it came in set.
    EXPECT_FALSE(sessionData);
    EXPECT_EQ(ReadLE16(&m[12]), c.kind);
    EXPECT_EQ(ReadLE16(&m[46]), c.length);
    const Bytes header = {static_cast<std::uint8_t>(c.bodyType >> 8), static_cast<std::uint8_t>(c.bodyType),
                          0x0A, 0x0B, 0x0C, 0x0D, 0x12, 0x34, 0x00, 0x42,
                          static_cast<std::uint8_t>(c.dataLength >> 8), static_cast<std::uint8_t>(c.dataLength)};
    EXPECT_EQ(Bytes(m.begin() + 48, m.begin() + 60), header);
    if (c.length == 13) {
      EXPECT_EQ(m[60], 0x5A);
    }
    if (c.length == 14) {
      EXPECT_EQ(ReadBE16(&m[60]), 0x001A);
    }
    if (c.length >= 72) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[60]), c.dataLength),
                std::string(c.text.substr(0, c.dataLength)));
      EXPECT_EQ(m[60 + c.dataLength], 0) << "terminated";
      EXPECT_EQ(m[48 + c.length - 1], 0) << "the fixed body ends in zeros";
    }
  }
}

TEST_F(CommunicatorMessageTest, SessionDataReplyRoundTrip) {
  for (Cipher c : {Cipher::kPlain, Cipher::kBlowfish, Cipher::kAes}) {
    SCOPED_TRACE(Name(c));
    const auto cipher = Make(c);
    Bytes m = Request(FlagsFor(c), SelectorFor(c), kKindPing, {});
    SessionReply reply;
    reply.requestType = 2;
    for (std::size_t i = 0; i < reply.sessionData.size(); ++i) reply.sessionData[i] = static_cast<std::uint8_t>(200 - i);
    bool sessionData = false;
    // Type 2 gives an 80-byte reply of the sessionData array and sets the flag. BuildOutputMessage
    // then uses the flag to mark the reply kind at 30 as kReplySessionData.
    ASSERT_EQ(BuildSessionReply(m.data(), m.size(), reply, sessionData), 80);
    ASSERT_TRUE(sessionData);
    EXPECT_EQ(ReadLE16(&m[12]), kKindSessionData);
    const int total = BuildOutputMessage(m.data(), m.size(), 80, sessionData, cipher.get(), clock_);
    ASSERT_EQ(Receive(m, total, cipher.get(), TypeFor(c)), 80);
    EXPECT_EQ(ReadLE16(&m[30]), kReplySessionData);
    EXPECT_EQ(ReadLE16(&m[46]), 80);
    EXPECT_TRUE(std::equal(reply.sessionData.begin(), reply.sessionData.end(), m.begin() + 48));
  }
}

TEST_F(CommunicatorMessageTest, UnknownSessionRequestGivesAnEmptyReply) {
  Bytes m = Request(0, 0, kKindPing, {});
  const Bytes before = m;
  SessionReply reply;
  reply.requestType = 9;
  bool sessionData = true;
  // Type 9 writes nothing, returns 0 and clears the flag.
  EXPECT_EQ(BuildSessionReply(m.data(), m.size(), reply, sessionData), 0);
  EXPECT_FALSE(sessionData);
  EXPECT_EQ(m, before);
  // A buffer of 48 + 86 bytes, one short of room for the largest 87-byte reply, is refused even
  // for an unknown type.
  EXPECT_EQ(BuildSessionReply(m.data(), 48 + 86, reply, sessionData), -1) << "buffer too short";
}

TEST_F(CommunicatorMessageTest, QOSByteCounts) {
  Bytes body(600, 0);
  struct Case {
    std::uint16_t kind;
    int expected;
  };
  // Fixed-size kinds give their byte count whatever the content; kinds 1 and 7 have no QOS data.
  for (const Case c : {Case{2, 88}, Case{3, 255}, Case{4, 0}, Case{8, 104}, Case{9, 328},
                       Case{18, 84}, Case{19, 189}, Case{20, 120}, Case{22, 109},
                       Case{1, kQOSNoData}, Case{7, kQOSNoData}}) {
    EXPECT_EQ(QOSDataLength(body.data(), body.size(), c.kind), c.expected) << c.kind;
  }
  // Kind 21: 48 bytes, then blocks of 72 (marker 4) or 64 bytes, then 101.
  auto Marker = [&](std::size_t at, std::int32_t value) {
    // Writes a little-endian 32-bit marker into the data, which starts at buffer offset 14.
    for (int i = 0; i < 4; ++i) body[14 + at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  Marker(48, 4);
  Marker(48 + 72, 0x0400);  // not 4 in little-endian order
  Marker(48 + 72 + 64, 4);
  // The count starts with 48 bytes. The marker at 48 is 4, so a 72-byte block follows, and the
  // marker at 120 is 0x0400, so a 64-byte block follows. The marker at 184 is 4 again for another
  // 72, and the zero at 256 ends the blocks with 101 more, 357 in all.
  EXPECT_EQ(QOSDataLength(body.data(), body.size(), 21), 48 + 72 + 64 + 72 + 101);
  EXPECT_EQ(QOSDataLength(body.data(), 14 + 357, 21), 357);
  // Exactly 357 data bytes after offset 14 are enough, and one fewer is refused.
  EXPECT_EQ(QOSDataLength(body.data(), 14 + 356, 21), -1);
  EXPECT_EQ(QOSDataLength(body.data(), 14 + 50, 21), -1) << "the first block's marker is missing";
  // Kind 2 needs 88 data bytes, so 87 is one short.
  EXPECT_EQ(QOSDataLength(body.data(), 14 + 87, 2), -1);
  // A late check-in carries simple data from offset 24.
  EXPECT_EQ(QOSDataLength(body.data(), 24 + 88, kQOSKindSimple, kLateCheckInQOSData), 88);
  EXPECT_EQ(QOSDataLength(body.data(), 10, 2, kLateCheckInQOSData), -1);
}

}  // namespace
