#pragma once
// What the runs of a whole running receiver share (soak_test,
// failover_test): shell commands, test communicators with ids of their
// own, and the alarm history read back by communicator.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/InstallSettings.h"
#include "tests/CentralStation/support/TestTraffic.h"
#include "tests/integration/support/DbTestEnv.h"

extern char** environ;

namespace receiverrun {

// Runs a shell command line with /bin/sh -c; true when it ended with 0.
inline bool RunCommand(const char* command) {
  pid_t pid = 0;
  char sh[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
  if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What every run starts from: the database login (ZARNPC_TEST_DSN/USER/
// PASSWORD) and the key material of $ZARNPC_ETC/install.conf, with the
// default cipher a new communicator's registration is enciphered with.
struct RunSetup {
  dbtest::ClusterLogin login;
  KeyTable table;
  std::unique_ptr<Crypt> defaultCipher;
};

// Fills `setup`; false, after a line on standard error that starts with
// `program`, when the login or the installation file is missing.
inline bool PrepareRun(const char* program, RunSetup& setup) {
  setup.login = dbtest::TestCluster();
  InstallSettings install;
  if (!setup.login.Available() || !ReadInstallSettings(install).ok()) {
    std::fprintf(stderr, "%s: no test database or installation file\n", program);
    return false;
  }
  SetCipherKeyMaterial(install);
  if (!CipherKeyTable(setup.table)) return false;
  setup.defaultCipher = std::make_unique<Crypt>(setup.table.data() + 128, nullptr, nullptr, kCryptBlowfish);
  return true;
}

// A test communicator of a run and what it was answered.
struct Communicator {
  std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, 0};
  char macText[13] = {};
  testcomm::Ids ids;
  testcomm::Bytes keyData = testcomm::Bytes(256);
  std::vector<std::string> acknowledged;  // keys of its alarms answered FULL
  int refused = 0;
};

// `count` (at most 64) communicators of the receiver `city`/`csid` that no
// other run meets: MAC 02 a4 e7 `macByte`, a byte of the process id and the
// communicator's number; account `accountBase` | that byte << 6 | number.
template <class C>
std::vector<C> MakeCommunicators(int count, std::uint8_t macByte, std::uint16_t accountBase,
                                 std::uint16_t city, std::uint16_t csid) {
  std::vector<C> made(static_cast<std::size_t>(count));
  const std::uint32_t seed = static_cast<std::uint32_t>(::getpid()) & 0xFF;
  for (int i = 0; i < count; ++i) {
    C& c = made[static_cast<std::size_t>(i)];
    c.mac[3] = macByte;
    c.mac[4] = static_cast<std::uint8_t>(seed);
    c.mac[5] = static_cast<std::uint8_t>(i);
    std::snprintf(c.macText, sizeof c.macText, "%02x%02x%02x%02x%02x%02x", c.mac[0], c.mac[1],
                  c.mac[2], c.mac[3], c.mac[4], c.mac[5]);
    c.ids = {city, csid,
             static_cast<std::uint16_t>(accountBase | (seed << 6) | static_cast<std::uint32_t>(i))};
    for (std::size_t k = 0; k < 256; ++k) c.keyData[k] = static_cast<std::uint8_t>(i * 31 + k * 7);
  }
  return made;
}

// The history rows of every communicator, as alarm keys counted.
template <class C>
std::map<std::string, int> HistoryKeys(const dbtest::ClusterLogin& login, const std::vector<C>& communicators) {
  constexpr std::size_t kAccountColumn = 1, kAutomationTextColumn = 4;  // of test_alarm_history
  std::map<std::string, int> keys;
  for (const C& c : communicators) {
    for (const auto& row :
         dbtest::QueryRows(login, "SELECT * FROM test_alarm_history('" + std::string(c.macText) + "')")) {
      // The history keeps the account in its own column and the line
      // without its receiver and account prefix.
      if (row.size() > kAutomationTextColumn) {
        ++keys[testcomm::KeyOfLine("00 " + row[kAccountColumn] + " " + row[kAutomationTextColumn])];
      }
    }
  }
  return keys;
}

}  // namespace receiverrun
