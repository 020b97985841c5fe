/*
 * Checks the communicator framing functions against hand-built messages. Framed lays down a
 * six-byte magic and three little-endian header words at offsets 6, 8 and 10, and Len packs the
 * count of bytes after the 14-byte header with a pad count in its top bits. The table test feeds
 * each message to CheckMessageFrame with the cipher type the receiver holds, and states whether it
 * is accepted. The other tests read the header alone for the total length, the selector, the pad
 * and the origin. They also check that the CRC and body length stay inside the message for a given
 * pad count, and map origin words and message kinds to texts and types.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CentralStation/Codec/CommunicatorBodies.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CommonOVLCrypto/Crypt.h"
#include "foundation/Crc16.h"
#include "tests/CentralStation/Codec/CommunicatorTestSupport.h"

namespace {

// Exactly `length` bytes on the heap, so any read past the message is caught
// by AddressSanitizer.
std::vector<std::uint8_t> Framed(const char* magic, std::uint16_t flags, std::uint16_t word8,
                                 std::uint16_t lengthWord, std::size_t length) {
  // Zero-filled, so any header word or body byte a case does not set reads as 0.
  std::vector<std::uint8_t> m(length, 0);
  // A length below 6 copies only that much of the magic, so a case can cut the message inside the
  // magic itself.
  std::memcpy(m.data(), magic, std::min<std::size_t>(6, length));
  // Header words are written only when the whole 14-byte header fits; a shorter buffer keeps zeros
  // there, which the 13-byte case relies on.
  if (length >= 14) {
    WriteLE16(&m[6], flags);
    WriteLE16(&m[8], word8);
    WriteLE16(&m[10], lengthWord);
  }
  return m;
}

// Builds the length word as the framing reads it: bytes after the header in the low bits and the
// pad count shifted up by 13. For example, Len(57, 7) gives 43 | 7 << 13 = 0xE02B.
std::uint16_t Len(std::size_t total, int blowfishPad = 0) {
  return static_cast<std::uint16_t>((total - 14) | (blowfishPad << 13));
}

TEST(CommunicatorFramingTest, Table) {
  constexpr std::uint16_t kEnc = kFlagEnciphered;
  // cryptType is the cipher type the receiving side holds, 0 for none; accepted is
  // CheckMessageFrame's expected answer.
  struct Case {
    const char* what;
    const char* magic;
    std::uint16_t flags, word8, lengthWord;
    std::size_t length;
    int cryptType;
    bool accepted;
  };
  // The rows mark several limits. Totals run from 50 to 1500, and the announced length must equal
  // the bytes received. 56 bytes with pad 7 leave 49, one short of 50, while 57 leave exactly 50.
  // For a cipher, the bytes after offset 20 must fill whole blocks (52 gives 32, 53 gives 33). An
  // AES pad in the low bits of word 8 beside 0x40 must be 1 to 16. A plain message is held to
  // neither the block rule nor the pad rule.
  const Case cases[] = {
      {"upper-case magic", "CBKPPR", 0, 0, Len(50), 50, 0, true},
      {"lower-case magic", "cbkppr", 0, 0, Len(50), 50, 0, true},
      {"wrong magic", "CBKPPX", 0, 0, Len(50), 50, 0, false},
      {"total 1500", "CBKPPR", 0, 0, Len(1500), 1500, 0, true},
      {"total 1501", "CBKPPR", 0, 0, Len(1501), 1501, 0, false},
      {"total 49: no room for the CRC", "CBKPPR", 0, 0, Len(49), 49, 0, false},
      {"total 14: header only", "CBKPPR", 0, 0, Len(14), 14, 0, false},
      {"header cut short", "CBKPPR", 0, 0, 0, 13, 0, false},
      {"announced more than received", "CBKPPR", 0, 0, Len(60), 59, 0, false},
      {"announced less than received", "CBKPPR", 0, 0, Len(60), 61, 0, false},
      {"pad count beyond the message", "CBKPPR", 0, 0, Len(56, 7), 56, 0, false},
      {"pad count that just fits", "CBKPPR", 0, 0, Len(57, 7), 57, 0, true},
      {"Blowfish, whole blocks", "CBKPPR", kEnc, 0, Len(52, 2), 52, kCryptBlowfish, true},
      {"Blowfish, part block", "CBKPPR", kEnc, 0, Len(53, 3), 53, kCryptBlowfish, false},
      {"AES pad 0", "CBKPPR", kEnc, 0x40, Len(52), 52, kCryptAesDerived, false},
      {"AES pad 2", "CBKPPR", kEnc, 0x42, Len(52), 52, kCryptAesDerived, true},
      {"AES pad 16", "CBKPPR", kEnc, 0x50, Len(68), 68, kCryptAesDerived, true},
      {"AES pad 17", "CBKPPR", kEnc, 0x51, Len(68), 68, kCryptAesDerived, false},
      {"AES pad 63", "CBKPPR", kEnc, 0x7F, Len(148), 148, kCryptAesDerived, false},
      {"AES, part block", "CBKPPR", kEnc, 0x42, Len(60), 60, kCryptAesDerived, false},
      {"AES origin bits do not count as pad", "CBKPPR", kEnc, 0x1842, Len(52), 52, kCryptAesDerived, true},
      {"Blowfish selector deciphered by the shared AES cipher", "CBKPPR", kEnc, 0, Len(56), 56, kCryptAesDerived, false},
      {"plain with the AES bit and pad 0", "CBKPPR", 0, 0x40, Len(51), 51, kCryptAesDerived, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The vector holds exactly c.length bytes, so its size is the received length the announced
    // one is checked against.
    const auto m = Framed(c.magic, c.flags, c.word8, c.lengthWord, c.length);
    EXPECT_EQ(CheckMessageFrame(m.data(), m.size(), c.cryptType), c.accepted);
  }
}

// FrameTotalLength needs only the header: Len(84) announces 70 bytes after it, so the total reads
// 84 though only 14 are present.
TEST(CommunicatorFramingTest, HeaderAloneGivesTotalAndSelector) {
  // 0x1845 splits into origin 0x1800, the AES bit 0x40 and pad 5, as the three getters below
  // confirm.
  auto m = Framed("CBKPPR", kFlagEnciphered, 0x1845, Len(84), 14);
  EXPECT_EQ(FrameTotalLength(m.data(), m.size()), 84);
  CommHeader header;
  ASSERT_TRUE(ReadCommHeader(m.data(), m.size(), header));
  EXPECT_EQ(header.CipherSelector(), kSelectorAes);
  EXPECT_EQ(header.PadCount(), 5);
  EXPECT_EQ(header.Origin(), kOrigin4GLTE);
  // Without the AES bit the pad count comes from the length word's top bits instead, and the
  // selector reads Blowfish here though the flags say plain.
  m = Framed("CBKPPR", 0, 0x0200, Len(60, 5), 14);
  ASSERT_TRUE(ReadCommHeader(m.data(), m.size(), header));
  EXPECT_EQ(header.CipherSelector(), kSelectorBlowfish);
  EXPECT_EQ(header.PadCount(), 5);
  // Thirteen bytes cannot hold the length word at offsets 10 and 11, so the total is -1.
  EXPECT_EQ(FrameTotalLength(m.data(), 13), -1);
}

TEST(CommunicatorFramingTest, CrcChecksStayInsideTheMessage) {
  // A plain 52-byte message with a 2-byte body and a correct CRC.
  std::vector<std::uint8_t> m = Framed("CBKPPR", 0, 0, Len(52), 52);
  // The CRC stored at 50 covers the 30 bytes from offset 20 to 49.
  for (std::size_t i = 20; i < 50; ++i) m[i] = static_cast<std::uint8_t>(i);
  WriteLE16(&m[50], CalcCRC16(&m[20], 30));
  // With pad 0 the CRC is taken from the last two bytes, and the body length is 52 - 50 = 2.
  EXPECT_TRUE(CheckMessageCRC(m.data(), m.size(), 0));
  EXPECT_EQ(ReceivedBodyLength(m.size(), 0), 2);
  // With a pad count the CRC is looked for earlier: now it is wrong.
  EXPECT_FALSE(CheckMessageCRC(m.data(), m.size(), 2));
  // A pad count that leaves no room is refused without reading.
  EXPECT_FALSE(CheckMessageCRC(m.data(), m.size(), 3));
  // Pad 3 would leave 49 bytes, below the 50 that header and CRC need, so the body length is -1;
  // pad 2 leaves exactly 50 and puts the CRC at 48.
  EXPECT_EQ(ReceivedBodyLength(m.size(), 3), -1);
  // One flipped bit inside the covered range fails the check even with the right pad.
  m[30] ^= 0x01;
  EXPECT_FALSE(CheckMessageCRC(m.data(), m.size(), 0));
}

// Each named origin is either broadband or legacy; values with no name read NOO-Unknown and are
// neither.
TEST(CommunicatorFramingTest, OriginTable) {
  struct Case {
    std::uint16_t origin;
    const char* text;
    bool broadband, legacy;
  };
  const Case cases[] = {
      {0x0000, "NOO-Legacy IP", false, true},
      {0x0200, "NOO-GW BB IP", false, true},
      {0x0400, "NOO-GPRS", true, false},
      {0x0600, "NOO-SMS", true, false},
      {0x1000, "NOO-METHOD_CDMA_1X", true, false},
      {0x1200, "NOO-METHOD_CDMA_EVDO", true, false},
      {0x1400, "NOO-METHOD_UMTS", true, false},
      {0x1600, "NOO-METHOD_HSPA_PLUS", true, false},
      {0x1800, "NOO-METHOD_4GLTE", true, false},
      {0x0800, "NOO-Unknown", false, false},
      {0x3E00, "NOO-Unknown", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(OriginText(c.origin), c.text) << c.origin;
    EXPECT_EQ(IsBroadbandOrigin(c.origin), c.broadband) << c.origin;
    EXPECT_EQ(IsLegacyOrigin(c.origin), c.legacy) << c.origin;
  }
}

TEST(CommunicatorFramingTest, MessageTypeByKind) {
  const std::vector<std::uint8_t> body = {0x02, 0x01};
  auto typed = commtest::Request(0, 0, 0x9E78, body);
  // Body bytes 0x02 0x01 at offset 48 read big-endian as 0x0201; at length 49 the second of them
  // is missing.
  EXPECT_EQ(MessageType(typed.data(), 50), 0x0201);
  typed = commtest::Request(0, 0, 0x9F77, body);
  EXPECT_EQ(MessageType(typed.data(), 50), 0x0201);
  EXPECT_EQ(MessageType(typed.data(), 49), kMessageTypeNone) << "no room for the type";
  const auto ping = commtest::Request(0, 0, 0, body);
  EXPECT_EQ(MessageType(ping.data(), 50), kMessageTypePing);
  // Neighbours of the two typed kinds and unrelated kinds give no type.
  for (std::uint16_t kind : {0x9E77, 0x9F78, 0xAEE0, 0x0001}) {
    const auto other = commtest::Request(0, 0, kind, body);
    EXPECT_EQ(MessageType(other.data(), 50), kMessageTypeNone) << kind;
  }
  // The firmware version sits at offsets 40 to 45, so 45 bytes miss its last byte and give an
  // empty text.
  EXPECT_EQ(FirmwareVersionText(ping.data(), 50), "1.2.3");
  EXPECT_EQ(FirmwareVersionText(ping.data(), 45), "");
}

}  // namespace
