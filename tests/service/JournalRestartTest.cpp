#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/InstallSettings.h"
#include "tests/CentralStation/support/TestTraffic.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/service/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testcomm::AutomationClient;
using testcomm::Bytes;

constexpr std::uint16_t kCsid = 0x0072;
constexpr int kAccountColumn = 1;         // of test_alarm_history
constexpr int kAutomationTextColumn = 4;
constexpr std::chrono::seconds kDeliveryLimit{90};  // a restart and its deliveries, on a loaded machine

// One communicator of the test's own identity against the running service.
class Communicator {
 public:
  Communicator(const dbtest::TestIdentity& id, int port) : id_(id), port_(port) {
    InstallSettings install;
    EXPECT_TRUE(ReadInstallSettings(install).ok());
    SetCipherKeyMaterial(install);
    KeyTable table;
    EXPECT_TRUE(CipherKeyTable(table));
    defaultCipher_ = std::make_unique<Crypt>(table.data() + 128, nullptr, nullptr, kCryptBlowfish);
    for (std::size_t k = 0; k < sizeof keyData_; ++k) keyData_[k] = static_cast<std::uint8_t>(k * 7 + 3);
    own_ = std::make_unique<Crypt>(keyData_ + 128, nullptr, nullptr, kCryptBlowfish);
  }
  testcomm::Ids Ids() const { return {id_.city, kCsid, id_.account}; }

  // Registers, again while the service refuses (it does until its
  // automation client has answered the poll).
  bool Register() {
    const Bytes request = testcomm::Request(testcomm::RegistrationBody(Ids(), keyData_),
                                            defaultCipher_.get(), false, id_.mac);
    return testsupport::WaitUntil([&] {
      return testcomm::IsRegistered(testcomm::Parse(testcomm::Exchange(port_, request), defaultCipher_.get()));
    });
  }
  // Sends alarm `number` until it is answered with the FULL acknowledgement.
  bool SendAlarm(std::uint16_t number) {
    const Bytes request = testcomm::Request(testcomm::AlarmBody(Ids(), number), own_.get(), false, id_.mac);
    return testsupport::WaitUntil([&] {
      return testcomm::IsFullAck(testcomm::Parse(testcomm::Exchange(port_, request), own_.get()));
    });
  }
  std::string Key(std::uint16_t number) const { return testcomm::AlarmKey(id_.account, number); }

 private:
  dbtest::TestIdentity id_;
  int port_;
  std::uint8_t keyData_[256];
  std::unique_ptr<Crypt> defaultCipher_, own_;
};

std::map<std::string, int> Counted(const std::vector<std::string>& lines) {
  std::map<std::string, int> keys;
  for (const std::string& line : lines) ++keys[testcomm::KeyOfLine(line)];
  return keys;
}

std::map<std::string, int> HistoryKeys(const dbtest::ClusterLogin& login, const char* macText) {
  std::vector<std::string> lines;
  for (const auto& row :
       dbtest::QueryRows(login, "SELECT * FROM test_alarm_history('" + std::string(macText) + "')")) {
    // The history keeps the account in its own column and the line
    // without its receiver and account prefix.
    if (row.size() > kAutomationTextColumn) {
      lines.push_back("00 " + row[kAccountColumn] + " " + row[kAutomationTextColumn]);
    }
  }
  return Counted(lines);
}

// Alarms acknowledged to their communicator while the automation refuses
// them (NAK) are still delivered after the service stops, or is killed, and
// starts again on the same folders: each arrives at the automation once and
// is in the history once. Alarms the automation had already acknowledged
// before the stop are not sent again, and are in the history once.
TEST(ServiceJournalTest, AcknowledgedAlarmsArriveOnceAfterAStopOrACrash) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  constexpr std::uint16_t kDelivered = 5, kRefused = 20;
  for (const int stopSignal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(stopSignal == SIGTERM ? "stopped" : "killed");
    testsupport::TempHome home;
    const dbtest::TestIdentity id = dbtest::NextIdentity(login);
    const int pcsPort = testsupport::FreeLoopbackPort();
    const int automationPort = testsupport::FreeLoopbackPort();
    char cityText[8];
    std::snprintf(cityText, sizeof cityText, "%04X", id.city);
    // Secondary role: no supervision pass over the test data's communicators.
    testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nPCSLISTEN_IP_=127.0.0.1\r\n"
                           "PCSLISTEN_PORT_=" + std::to_string(pcsPort) +
                               "\r\nSTARTUP_WAIT_=500\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
                               "AUTOLISTEN_PORT_=" + std::to_string(automationPort) +
                               "\r\nOVLCSFORMAT_=1\r\nPCSTHISCSROLE_=2\r\nOVLPCITY_=" + cityText +
                               "\r\nOVLPCS_=0072\r\n");
    testsupport::WriteTestInstallConf(home.Etc());
    dbtest::StoreProtectedParams(login);
    Communicator communicator(id, pcsPort);
    std::vector<std::string> before;
    {
      ChildProcess service({ZARN_SVC_BINARY}, {});
      ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
      AutomationClient automation(automationPort);
      ASSERT_TRUE(communicator.Register());
      for (std::uint16_t n = 0; n < kDelivered; ++n) ASSERT_TRUE(communicator.SendAlarm(n));
      ASSERT_TRUE(testsupport::WaitUntil([&] {
        const auto lines = Counted(automation.Lines());
        return lines.count(communicator.Key(kDelivered - 1)) != 0;
      }));
      automation.SetAnswer(AutomationClient::kNak);
      for (std::uint16_t n = kDelivered; n < kDelivered + kRefused; ++n) {
        ASSERT_TRUE(communicator.SendAlarm(n));
      }
      service.Signal(stopSignal);
      service.Finish();
      before = automation.Lines();
    }
    // The first run keeps the ten-second save pass, so that a crash comes
    // before the delivered alarms are saved; the restart saves on every
    // tick, so that the history does not wait ten seconds for a pass.
    ConfigFile::SetIniFile("ZarnPC.ini");
    ASSERT_TRUE(ConfigFile().WriteInteger(kKeyAlarmSavePeriod, 2));
    ChildProcess service({ZARN_SVC_BINARY}, {});
    ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
    AutomationClient automation(automationPort);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          const auto lines = Counted(automation.Lines());
          for (std::uint16_t n = kDelivered; n < kDelivered + kRefused; ++n) {
            if (lines.count(communicator.Key(n)) == 0) return false;
          }
          return true;
        },
        kDeliveryLimit));
    std::map<std::string, int> history;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          history = HistoryKeys(login, id.macText);
          return history.size() >= kDelivered + kRefused;
        },
        kDeliveryLimit));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Finish(), 0) << service.Output();

    const auto acknowledgedBefore = Counted(before);
    const auto after = Counted(automation.Lines());
    for (std::uint16_t n = 0; n < kDelivered + kRefused; ++n) {
      const std::string key = communicator.Key(n);
      SCOPED_TRACE(key);
      EXPECT_EQ(history[key], 1);
      if (n < kDelivered) {
        EXPECT_EQ(acknowledgedBefore.count(key), 1u);
        EXPECT_EQ(after.count(key), 0u);
      } else {
        EXPECT_EQ(after.count(key) ? after.at(key) : 0, 1);
      }
    }
  }
}

}  // namespace
