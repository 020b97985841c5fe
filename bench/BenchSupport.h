#pragma once
// Set-up shared by the benchmarks that run the receiver in their own process.
#include <stdlib.h>

#include <string>

#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/DBConnectParams.h"
#include "data/QueryMaker.h"
#include "foundation/ConfigFile.h"
#include "foundation/InstallSettings.h"
#include "foundation/ProcessRole.h"

namespace bench {

// A private program and configuration folder (in `folder`, removed by the
// caller) with fresh key tables in use, the receiver's ini name, receiver
// build, no enterprise mode, no alarm logs. False when it cannot be made.
inline bool Prepare(std::string& folder) {
  char name[] = "/tmp/zarnpc-bench.XXXXXX";
  if (!mkdtemp(name)) return false;
  folder = name;
  setenv("ZARNPC_HOME", (folder + "/").c_str(), 1);
  setenv("ZARNPC_ETC", (folder + "/").c_str(), 1);
  const std::string path = folder + "/install.conf";
  InstallSettings settings;
  if (!WriteInstallSettingsWithRandomKeys(path).ok() || !ReadInstallSettings(path, settings).ok()) {
    return false;
  }
  SetCipherKeyMaterial(settings);
  SetKeyFragment(reinterpret_cast<const unsigned char*>(settings.keyFragment.data()), 16, 10);
  ConfigFile::SetIniFile("ZarnPC.ini");
  SupervisorFlag = 0;
  EnterpriseMode = 0;
  LogAlarms = false;
  return true;
}

// For a tool run beside an installed receiver (its ZARNPC_ETC): the
// installation's key tables in use, as the receiver's, and the data
// source and login the receiver stores, for a QueryMaker made next. False
// when the installation file cannot be read.
inline bool UseReceiverInstallation() {
  InstallSettings install;
  if (!ReadInstallSettings(install).ok()) return false;
  SetCipherKeyMaterial(install);
  SetKeyFragment(reinterpret_cast<const unsigned char*>(install.keyFragment.data()),
                 static_cast<int>(install.keyFragment.size()), kKeyFragmentOffset);
  GetDBLogin(DBDataSource, DBUserName, DBPassword);
  return true;
}

}  // namespace bench
