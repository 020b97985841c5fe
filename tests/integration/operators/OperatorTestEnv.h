#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ConfigMgmt.h"
#include "tests/integration/support/DbTestEnv.h"

namespace optest {

// A program folder and configuration folder of their own, the test cluster
// as the database, the installation file of the test patterns (default
// operator password "Drovesta"), a machine key, the product key of the
// registry and the process's ConfigMgmt, as engine start leaves them.
class OperatorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A name no other operator of the cluster has: "op" + `tag` + a number
  // of the cluster's identities.
  std::u16string NewName(const char* tag);
  // The texts of the audit log's lines (without their date and time), once
  // every User that wrote them is gone.
  std::vector<std::string> AuditLines() const;

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  std::unique_ptr<ConfigMgmt> config_;
};

}  // namespace optest
