#pragma once
#include <string>

#include "foundation/InstallSettings.h"

namespace testsupport {

// Installation settings made of fixed byte patterns (not keys of any
// installation), valid for ReadInstallSettings, so tests can predict what
// the ciphers derive from them.
InstallSettings PatternInstallSettings();

// Writes `settings` as etcDir + "install.conf" (as the setup program would),
// replacing any file there; fails the test on error.
void WriteTestInstallConf(const std::string& etcDir,
                          const InstallSettings& settings = PatternInstallSettings());

}  // namespace testsupport
