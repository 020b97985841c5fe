// The subscriber lookup by MAC (the communicator listener's call for every
// message), plain and secure, against the test cluster that scripts/common.sh
// starts (ZARNPC_TEST_DSN, ZARNPC_TEST_USER, ZARNPC_TEST_PASSWORD):
//   source scripts/common.sh; start_test_cluster; build/bin/subscriber_lookup_bench
// Prints the time of one lookup and the lookups per second (a plain timing
// loop: linked with the benchmark library the driver manager finds no data
// source).
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonOVLCrypto/KeyTables.h"
#include "data/DataOptions.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "foundation/HexText.h"
#include "foundation/InstallSettings.h"
#include "foundation/Utf16.h"

namespace {

void Put(char16_t (&field)[64], const char* text) {
  std::u16string wide = ToUtf16(text ? text : "");
  std::memset(field, 0, sizeof field);
  std::memcpy(field, wide.data(), std::min<std::size_t>(wide.size(), 63) * sizeof(char16_t));
}

// A private configuration folder with fresh key tables, and the cluster's
// login. False when there is no cluster.
bool Prepare() {
  static bool ready = [] {
    const char* dsn = std::getenv("ZARNPC_TEST_DSN");
    if (!dsn) return false;
    char folder[] = "/tmp/zarnpc-bench.XXXXXX";
    if (!mkdtemp(folder)) return false;
    std::string root = folder;
    setenv("ZARNPC_HOME", (root + "/").c_str(), 1);
    setenv("ZARNPC_ETC", (root + "/").c_str(), 1);
    std::string path = root + "/install.conf";
    InstallSettings settings;
    if (!WriteInstallSettingsWithRandomKeys(path).ok() || !ReadInstallSettings(path, settings).ok()) {
      return false;
    }
    SetCipherKeyMaterial(settings);
    SetKeyFragment(reinterpret_cast<const unsigned char*>(settings.keyFragment.data()), 16, 10);
    Put(DBDataSource, dsn);
    Put(DBUserName, std::getenv("ZARNPC_TEST_USER"));
    Put(DBPassword, std::getenv("ZARNPC_TEST_PASSWORD"));
    return true;
  }();
  return ready;
}

// Saves one subscriber in the key mode, then looks it up `rounds` times.
void Lookup(bool secure, int rounds) {
  DataOptions options;
  options.secureKeyMode = secure;
  options.logDatabaseErrors = std::getenv("ZARNPC_BENCH_LOG") != nullptr;
  SetDataOptions(options);
  QueryMaker qm;
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0xBE, 0x00, static_cast<std::uint8_t>(secure)};
  char macText[13];
  MACToText(mac, macText);
  std::uint8_t registration[kRegistrationRecSize] = {0, 5, 0, 0x40, 0, 0x41, 0xBE, secure};
  for (std::size_t i = 0; i < 256; ++i) registration[kRegistrationKeyOffset + i] = static_cast<std::uint8_t>(i);
  const char* name = secure ? "secure" : "plain";
  if (!qm.Subscribers().SaveSubscriber(macText, 0, registration, DbId::None()).Ok()) {
    std::printf("%-6s: the subscriber could not be saved\n", name);
    return;
  }
  SubscriberKeys keys;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    SubscriberRec rec;
    bool keysValid = false;
    if (qm.Subscribers().GetAllSubscriberParams(mac, rec, &keys, keysValid).Value() != 1 ||
        !keysValid) {
      std::printf("%-6s: lookup %d failed\n", name, i);
      return;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-6s: %d lookups in %.3f s: %.1f lookups/s, %.1f us per lookup\n", name, rounds,
              seconds, rounds / seconds, seconds * 1e6 / rounds);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (rounds < 1) rounds = 1;
  if (!Prepare()) {
    std::printf("no test database (ZARNPC_TEST_DSN): nothing measured\n");
    return 0;
  }
  Lookup(false, rounds);
  Lookup(true, rounds);
  std::filesystem::remove_all(std::getenv("ZARNPC_HOME"));
  return 0;
}
