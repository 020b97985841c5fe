// The dispatcher started again after a stop that gave it up.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/SystemTester.h"
#include "CentralStation/Health/TesterAccess.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "platform/Event.h"
#include "platform/StoppableThread.h"
#include "tests/CentralStation/support/HoldingHost.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using enginetest::HoldingHost;

// While the dispatcher a stop gave up still runs, a start cannot make it
// again and says so (the station would run on without it); once it has
// ended, a stop and a start bring it back.
TEST(CentralStationRestartTest, StartAfterAStopThatGaveTheDispatcherUpSaysItCannotStart) {
  testsupport::TempHome home;
  testsupport::EngineGlobalsGuard globals;
  RunMode = 0;
  ConfigFile::SetIniFile("ZarnPC.ini");
  testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nOVLCSRECEIVEMODE_=0\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
                         "AUTOLISTEN_PORT_=" +
                             std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
  PData::UseTesterTiming({600000, 600000, 1, 50, 50}, {600000, 600000, 1, 3, 3});
  CentralStationTiming timing;
  timing.tickPeriodMs = 0;
  timing.joinLimitMs = 50;
  // No subscriber table reads: the one thread the stop gives up is the
  // dispatcher.
  timing.subscriberTable.period = std::chrono::milliseconds(0);
  platform::SharedOwner<CentralStation> station = CentralStation::Make(timing);
  HoldingHost host;
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  ASSERT_TRUE(host.HoldDispatcherOf(*station)) << "the dispatcher is held in the notification";

  station->Stop();
  EXPECT_EQ(platform::StoppableThread::GivenUpRunning(), givenUpBefore + 1);
  EXPECT_FALSE(station->Start(true)) << "the given-up dispatcher still runs";

  host.release.Set();
  SetHostNotification(nullptr);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return platform::StoppableThread::GivenUpRunning() == givenUpBefore; }));
  station->Stop();
  EXPECT_TRUE(station->Start(true));
  station.reset();
  PData::UseTesterTiming(kDataTesterTiming, kSystemTesterTiming);
}

}  // namespace
