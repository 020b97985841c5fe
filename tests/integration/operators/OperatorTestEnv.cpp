/*
 * Gives each operator test its own environment: SetUp skips the test unless the test cluster is
 * configured, points the database layer at it, writes the installation file, creates the machine
 * key and the product's registry key, then builds the ConfigMgmt and marks the database valid.
 * TearDown only drops the ConfigMgmt. Tests use NewName for operator names no other run has taken,
 * and AuditLines for what the log recorded.
 */
#include "tests/integration/operators/OperatorTestEnv.h"

#include <cstdio>

#include "data/QueryMaker.h"
#include "foundation/Utf16.h"
#include "platform/MachineProtect.h"
#include "platform/RegistryStore.h"
#include "tests/support/InstallConf.h"

namespace optest {

void OperatorTest::SetUp() {
  REQUIRE_TEST_CLUSTER(login_);
  dbtest::UseCluster(login_);
  testsupport::WriteTestInstallConf(home_.Etc());
  ASSERT_TRUE(platform::CreateMachineKey());
  platform::RegistryStore store;
  ASSERT_TRUE(store.CreateKey(platform::RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()));
  config_ = std::make_unique<ConfigMgmt>("ZarnPC.ini");
  QueryMaker::setDBValid(true);
}

void OperatorTest::TearDown() { config_.reset(); }

std::u16string OperatorTest::NewName(const char* tag) {
  char name[32];
  // Six hex digits of the cluster's next identity number keep names apart from one run to the
  // next.
  std::snprintf(name, sizeof name, "op%s%06x", tag, dbtest::NextIdentity(login_).number);
  return ToUtf16(name);
}

std::vector<std::string> OperatorTest::AuditLines() const {
  // "MM/DD/YYYY hh:mm:ss " before each text.
  constexpr std::size_t kStampSize = 20;
  std::vector<std::string> lines;
  const std::string content = testsupport::ReadFile(home_.Home() + "UserAdmin.log");
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    // Lines no longer than the stamp are skipped. Adding 2 steps past the CRLF; on a last line
    // with no CRLF it steps past the end, which ends the loop.
    if (end - start > kStampSize) lines.push_back(content.substr(start + kStampSize, end - start - kStampSize));
    start = end + 2;
  }
  return lines;
}

}  // namespace optest
