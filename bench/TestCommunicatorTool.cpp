// A communicator for trying a running receiver by hand: registers, then
// sends alarms (Contact ID E131, numbered from 0 in the group and zone)
// and prints each reply.
//   test_communicator PORT CITY CSID ACCOUNT [ALARMS [MAC]]
// CITY, CSID and ACCOUNT are four hexadecimal digits, MAC twelve (default:
// one made from the process id). The registration is enciphered with the
// default key of $ZARNPC_ETC/install.conf, as a new communicator's is.
// Exit code 0 when every alarm got its FULL acknowledgement.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/InstallSettings.h"
#include "tests/CentralStation/support/TestTraffic.h"

namespace {

bool ParseHex16(const char* text, std::uint16_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (*text == '\0' || *end != '\0' || v > 0xFFFF) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool ParseMac(const char* text, std::uint8_t mac[6]) {
  if (std::string(text).size() != 12) return false;
  for (int i = 0; i < 6; ++i) {
    unsigned v = 0;
    if (std::sscanf(text + 2 * i, "%2x", &v) != 1) return false;
    mac[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  testcomm::Ids ids;
  std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0x77, 0, 0};
  mac[4] = static_cast<std::uint8_t>(::getpid() >> 8);
  mac[5] = static_cast<std::uint8_t>(::getpid());
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  const int alarms = argc > 5 ? std::atoi(argv[5]) : 1;
  if (argc < 5 || port <= 0 || port > 65535 || !ParseHex16(argv[2], ids.city) ||
      !ParseHex16(argv[3], ids.csid) || !ParseHex16(argv[4], ids.account) || alarms < 0 ||
      (argc > 6 && !ParseMac(argv[6], mac))) {
    std::fprintf(stderr, "usage: test_communicator PORT CITY CSID ACCOUNT [ALARMS [MAC]]\n");
    return 2;
  }
  InstallSettings install;
  KeyTable table;
  if (!ReadInstallSettings(install).ok()) {
    std::fprintf(stderr, "test_communicator: cannot read the installation file of $ZARNPC_ETC\n");
    return 2;
  }
  SetCipherKeyMaterial(install);
  if (!CipherKeyTable(table)) return 2;
  const Crypt defaultCipher(table.data() + 128, nullptr, nullptr, kCryptBlowfish);

  std::uint8_t keyData[256];
  for (int k = 0; k < 256; ++k) keyData[k] = static_cast<std::uint8_t>(mac[5] * 31 + k * 7);
  std::printf("communicator %02x%02x%02x%02x%02x%02x, city %04X, CSID %04X, account %04X\n", mac[0],
              mac[1], mac[2], mac[3], mac[4], mac[5], ids.city, ids.csid, ids.account);

  const testcomm::Reply registration = testcomm::Parse(
      testcomm::Exchange(port, testcomm::Request(testcomm::RegistrationBody(ids, keyData),
                                                 &defaultCipher, false, mac)),
      &defaultCipher);
  if (!testcomm::IsRegistered(registration)) {
    if (registration.ok && registration.body.size() == 54) {
      std::printf("registration refused: result %d\n", registration.body[13]);
    } else {
      std::printf("registration: no reply the communicator understands\n");
    }
    return 1;
  }
  std::printf("registered\n");

  const Crypt own(keyData + 128, nullptr, nullptr, kCryptBlowfish);
  int acknowledged = 0;
  for (int n = 0; n < alarms; ++n) {
    const auto number = static_cast<std::uint16_t>(n);
    const testcomm::Reply r = testcomm::Parse(
        testcomm::Exchange(port, testcomm::Request(testcomm::AlarmBody(ids, number), &own, false, mac)),
        &own);
    const bool full = testcomm::IsFullAck(r);
    acknowledged += full;
    std::printf("alarm %s: %s\n", testcomm::AlarmKey(ids.account, number).c_str(),
                full ? "acknowledged" : r.ok ? "answered without the FULL acknowledgement" : "no reply");
  }
  std::printf("%d of %d alarms acknowledged\n", acknowledged, alarms);
  return acknowledged == alarms ? 0 : 1;
}
