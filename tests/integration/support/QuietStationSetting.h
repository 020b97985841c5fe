#pragma once
#include "data/QueryMaker.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempHome.h"

namespace dbtest {

// What a test of a whole station over the cluster starts from, for the
// object's life: the engine's globals restored afterwards, the service's
// run mode, the receiver's ini file in the program folder of `home` with
// the serial automation on a pseudo-terminal as COM1, the secondary role
// and receive mode 0 (no supervision queries, no network-service
// session), and the database marked valid.
class QuietStationSetting {
 public:
  explicit QuietStationSetting(const testsupport::TempHome& home) {
    RunMode = 0;
    ConfigFile::SetIniFile("ZarnPC.ini");
    testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\n"
                           "OVLCSRECEIVEMODE_=0\r\nPCSTHISCSROLE_=2\r\n");
    pty_.LinkAsComPort(1);
    QueryMaker::setDBValid(true);
  }
  // The far end of the serial automation port.
  const testsupport::PseudoTerminal& Automation() const { return pty_; }

 private:
  testsupport::EngineGlobalsGuard globals_;
  testsupport::PseudoTerminal pty_;
};

}  // namespace dbtest
