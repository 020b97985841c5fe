#pragma once
#include <memory>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/InstallConf.h"

namespace enginetest {

// Sets up the engine state the communicator listeners start in, for a
// receiver that is neither supervisor nor enterprise, in direct mode
// `directMode`: the pattern installation's cipher key material, the ini file
// "ZarnPC.ini" (in the program folder of the test's TempHome), and `queue`
// as the engine's alarm queue, claimed through `globals`, which puts the
// settings and the queue's slot back when it ends. A test that needs keys
// of its own installs them after this call (dbtest::InstallTestKeys
// replaces the whole key material). `queue` must outlive `globals`.
inline void UseListenerEngine(int directMode, AlarmQueue& queue,
                              testsupport::EngineGlobalsGuard& globals) {
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  ConfigFile::SetIniFile("ZarnPC.ini");
  SupervisorFlag = 0;
  EnterpriseMode = 0;
  DirectMode = directMode;
  globals.Claim(gpAlarmQueue, &queue);
}

// A cipher of `type` on the protocol's default key material: bytes 128 to
// 255 of the current cipher key table. Null before any key material is set.
inline std::unique_ptr<Crypt> DefaultCipher(int type) {
  KeyTable table;
  if (!CipherKeyTable(table)) return nullptr;
  return std::make_unique<Crypt>(table.data() + 128, nullptr, nullptr, type);
}

}  // namespace enginetest
