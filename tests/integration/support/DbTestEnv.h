#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"

namespace dbtest {

// The test cluster that scripts/test starts, from ZARNPC_TEST_DSN,
// ZARNPC_TEST_USER and ZARNPC_TEST_PASSWORD. Available() is false when they
// are not set.
struct ClusterLogin {
  std::string dsn, user, password;
  bool Available() const { return !dsn.empty(); }
};
ClusterLogin TestCluster();

// Puts the cluster's login into the process-wide login texts and switches
// the SQLUpdate log on (it goes to the TempHome's program folder).
void UseCluster(const ClusterLogin& login);

// Why `login`'s cluster cannot be used: its variables are not set, or no
// connection to it can be made; "" when it can be used.
std::string ClusterProblem(const ClusterLogin& login);

// Installs fresh random key tables (installation file in the TempHome's
// configuration folder, key fragment set), as engine start does.
void InstallTestKeys(const testsupport::TempHome& home);

// Runs one SQL text on a connection of its own (not from the receiver's
// pool). Returns the SQLSTATE of the failure, "" on success.
std::string RunSql(const ClusterLogin& login, const std::string& sql);

struct SideConnection;
// Runs `sql` on a connection of its own in a transaction that stays open,
// and holds what it locked, until the object goes (it is then rolled
// back). Ran() is false when the statement failed.
class OpenTransaction {
 public:
  OpenTransaction(const ClusterLogin& login, const std::string& sql);
  ~OpenTransaction();
  OpenTransaction(const OpenTransaction&) = delete;
  OpenTransaction& operator=(const OpenTransaction&) = delete;
  bool Ran() const { return ran_; }
  // Rolls the transaction back now.
  void End();

 private:
  std::unique_ptr<SideConnection> side_;
  bool ran_ = false;
};

// Stores `login` as the protected connection parameters ("PARAMDB") in the
// registry store under $ZARNPC_ETC, as the setup program would, so a whole
// program started there (engine start, a service process) uses it.
void StoreProtectedParams(const ClusterLogin& login);

// Runs one query on a connection of its own and returns its rows, each
// column as UTF-8 text (NULL as ""; at most 1023 UTF-16 units). No rows
// on a failure.
std::vector<std::vector<std::string>> QueryRows(const ClusterLogin& login, const std::string& sql);

// What a test makes its rows of so that they meet no other test's in the
// cluster, however many run side by side or one after another: a number
// handed out once per cluster (test_next_identity, from 0x010000 on) and
// the MAC, account, city and address made from it. MACs and addresses stay
// apart for 2^24 numbers, accounts for 2^16, cities for 0xE000; none is one
// of the test data's.
struct TestIdentity {
  std::uint32_t number = 0;
  std::uint8_t mac[6] = {};   // 02 a4 e7 and the number's three bytes
  char macText[13] = {};      // the MAC as 12 lower-case hex digits
  std::uint16_t account = 0;  // the number's low 16 bits
  std::uint16_t city = 0;     // 0x1000..0xEFFF
  char ip[16] = {};           // 10. and the number's three bytes
};
// The next identity of `login`'s cluster. Without a cluster it is all zero;
// when the cluster does not hand one out the test fails.
TestIdentity NextIdentity(const ClusterLogin& login);

// A row of subscribers as test_add_subscriber makes it.
struct SubscriberRow {
  std::string mac;  // 12 hex digits
  int city = 0, csid = 0;
  std::string account;         // kept as written (a lower-case one stays so)
  int status = 1;              // communicators 0/1/3, sites 100/101/103
  int supervisionSeconds = 90;
  int heardSecondsAgo = -1;    // -1: never heard
  int siteType = 0;            // 0: a communicator
  std::string ip;              // "": none
  int receiveStatus = 0;
  int supervisionState = 0;    // 1: in comm fail
};
// Adds `row` to `login`'s cluster; fails the test when it cannot.
void AddSubscriber(const ClusterLogin& login, const SubscriberRow& row);

}  // namespace dbtest

// A database test that was asked to run needs its cluster: without one it
// fails (returning from the calling function) with a message that says what
// is missing and how to run the tests with or without the database.
#define REQUIRE_TEST_CLUSTER(login)                                     \
  do {                                                                  \
    const std::string clusterProblem = dbtest::ClusterProblem(login);   \
    if (!clusterProblem.empty()) FAIL() << clusterProblem;              \
  } while (0)
