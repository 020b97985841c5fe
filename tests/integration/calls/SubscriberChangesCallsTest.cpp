/*
 * Exercises the subscriber change reader in secure key mode. SetUp saves three fresh
 * registrations; Read gathers every page of changes since a snapshot, two rows at a time, keeping
 * only this test's MACs because other tests write to the same cluster. The first test applies a
 * table of changes in order, each building on the last, and checks that each change comes exactly
 * once as a row or a removal while a check-in comes as none. The second holds one transaction open
 * across another's commit to show that a late commit is still read; the third checks the login's
 * rights.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/CheckInCalls.h"
#include "data/DataOptions.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "data/SubscriberChangeCalls.h"
#include "data/SubscriberChanges.h"
#include "foundation/HexText.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

// The rows and removals of the test's own MACs in one read of changes (every
// page of it), and the read's snapshot.
struct Changes {
  // Taken from the first page of a read; passed back as `since`, it asks for what that read had
  // not seen.
  std::string snapshot;
  // Keyed by PackedMac; a MAC met on several pages keeps its last row.
  std::map<std::uint64_t, SubscriberRow> rows;
  std::set<std::uint64_t> removed;
};

std::uint64_t Packed(const char* macText) {
  std::uint8_t mac[6];
  EXPECT_TRUE(MACTextToBytes(macText, mac));
  return PackedMac(mac);
}

// Byte 4 stays zero, so every row has CSID 0x0072; byte 27 gives the 90 s supervision that the
// first test reads back.
std::vector<std::uint8_t> Registration(const dbtest::TestIdentity& id, std::uint8_t keySeed) {
  std::vector<std::uint8_t> reg(kRegistrationRecSize, 0);
  reg[1] = 5;
  reg[2] = id.city >> 8;
  reg[3] = id.city & 0xFF;
  reg[5] = 0x72;
  reg[6] = id.account >> 8;
  reg[7] = id.account & 0xFF;
  reg[27] = 90;
  for (std::size_t i = 0; i < 256; ++i) {
    reg[kRegistrationKeyOffset + i] = static_cast<std::uint8_t>(keySeed + i * 7);
  }
  return reg;
}

class SubscriberChangesCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    DataOptions options = GetDataOptions();
    options.secureKeyMode = true;
    SetDataOptions(options);
    // Made after the mode is set and kept for the whole test, so every call below runs in secure
    // mode.
    qm_ = std::make_unique<QueryMaker>();
    // Each id gets a fresh identity from the cluster, so reruns never meet earlier rows; its
    // packed MAC goes into mine_, the filter that Read applies.
    for (dbtest::TestIdentity& id : ids_) {
      id = dbtest::NextIdentity(login_);
      ASSERT_TRUE(qm_->Subscribers()
                      .SaveSubscriber(id.macText, 0, Registration(id, 1).data(), DbId::None())
                      .Value()
                      .IsRow());
      mine_.insert(Packed(id.macText));
    }
  }

  // Every page of the changes since `since` (null: every row), two rows a
  // page so that a read of the test's rows takes several.
  Changes Read(const std::string* since, bool secure = true) {
    Changes c;
    // Paging starts at id 0 and moves on to each page's lastId.
    DbId after{0};
    for (bool first = true;; first = false) {
      SubscriberChangePage page;
      EXPECT_EQ(qm_->SubscriberChanges().GetSubscriberChanges(since, after, 2, secure, page),
                ChangeRead::kRead);
      // Only the first page's snapshot becomes the read's snapshot.
      if (first) c.snapshot = page.snapshot;
      for (std::uint64_t mac : page.removed) {
        if (mine_.count(mac)) c.removed.insert(mac);
      }
      for (auto& [mac, row] : page.rows) {
        if (mine_.count(mac)) c.rows[mac] = row;
      }
      // A page with fewer than two changed rows is the last: five changes come as pages of 2, 2
      // and 1, while four need a third, empty page to end. The count covers every row on the page,
      // not just this test's.
      if (page.changedRows < 2) return c;
      after = page.lastId;
    }
  }
  // Returns empty text when the statement ran; otherwise an error code, such as the 42501 the last
  // test expects.
  std::string Sql(const std::string& text) { return dbtest::RunSql(login_, text); }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  std::unique_ptr<QueryMaker> qm_;
  dbtest::TestIdentity ids_[3];
  std::set<std::uint64_t> mine_;
};

TEST_F(SubscriberChangesCallsTest, AReadGivesEveryRowThenEachChangeOnceAndNoCheckIn) {
  // A null since gives every row, so all three saved rows come back.
  const Changes all = Read(nullptr);
  ASSERT_FALSE(all.snapshot.empty());
  ASSERT_EQ(all.rows.size(), 3u);
  const SubscriberRow& first = all.rows.at(Packed(ids_[0].macText));
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.city, ids_[0].city);
  EXPECT_EQ(first.supervisionSeconds, 90);
  EXPECT_EQ(first.key.form, StoredKey::Form::kBlob) << "registered in secure mode";

  std::string since = all.snapshot;
  // Each call reads from the previous read's snapshot and moves it on, so every change is expected
  // exactly once.
  auto next = [&] {
    Changes c = Read(&since);
    since = c.snapshot;
    return c;
  };
  EXPECT_TRUE(next().rows.empty()) << "nothing changed";

  std::int16_t restore = 0;
  // The check-in writes the row's last-heard data, yet the next read must return nothing.
  ASSERT_TRUE(qm_->CheckIns().UpdateLastHeardCheckRestoreSubId(first.subscriberId, "10.1.1.1",
                                                               "1.2.3", restore, nullptr, 0, 0));
  EXPECT_TRUE(next().rows.empty()) << "a check-in is no change of what a look-up reads";

  const std::uint64_t a = Packed(ids_[0].macText), b = Packed(ids_[1].macText);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::uint64_t row;      // the MAC that comes as a row, 0 none
    int status;             // its status
    StoredKey::Form form;   // its key form
    std::uint64_t removed;  // the MAC that comes as removed, 0 none
  };
  // The MAC that takes over b's row joins mine_ before the cases run, or Read would drop its row.
  dbtest::TestIdentity moved = dbtest::NextIdentity(login_);
  mine_.insert(Packed(moved.macText));
  // A blob of 0x5A bytes, turned into hex text for the patch case to store and for the final check
  // to compare.
  std::uint8_t blob[kSecureKeyBlobSize];
  std::memset(blob, 0x5A, sizeof blob);
  char blobHex[2 * kSecureKeyBlobSize + 1];
  BytesToHexText(blob, sizeof blob, blobHex, sizeof blobHex);
  // The cases run in order and depend on each other: the substitution reuses b's id from the first
  // read, and the final delete removes the row the substitution gave to `moved`.
  const Case cases[] = {
      {"the console's account status",
       [&] { qm_->Subscribers().UpdateSubscriberStatusByMAC(ids_[0].macText, 3); }, a, 3,
       StoredKey::Form::kBlob, 0},
      {"the console's delete", [&] { qm_->Subscribers().UpdateSubscriberByMAC(ids_[0].macText); },
       a, 0, StoredKey::Form::kBlob, 0},
      {"a registration elsewhere with new key data",
       [&] {
         qm_->Subscribers()
             .SaveSubscriber(ids_[1].macText, 1, Registration(ids_[1], 9).data(),
                             all.rows.at(b).subscriberId)
             .Value();
       },
       b, 1, StoredKey::Form::kBlob, 0},
      {"a substitution: another MAC takes the row",
       [&] {
         qm_->Subscribers()
             .SaveSubscriber(moved.macText, 1, Registration(ids_[1], 9).data(),
                             all.rows.at(b).subscriberId)
             .Value();
       },
       Packed(moved.macText), 1, StoredKey::Form::kBlob, b},
      {"the patch program",
       [&] {
         // Stores a plain key first and then patches the row with the blob; the read must show the
         // blob form.
         ASSERT_EQ(Sql("SELECT zarn.test_plain_key('" + std::string(ids_[2].macText) +
                       "', decode(repeat('11', 256), 'hex'))"), "");
         ASSERT_EQ(Sql("SELECT sp_SaveSubscriberPatch(" +
                       std::to_string(static_cast<long long>(
                           all.rows.at(Packed(ids_[2].macText)).subscriberId.value())) +
                       ", decode('" + blobHex + "', 'hex'))"), "");
       },
       Packed(ids_[2].macText), 1, StoredKey::Form::kBlob, 0},
      {"a row deleted",
       [&] { Sql("SELECT zarn.test_delete_subscriber('" + std::string(moved.macText) + "')"); }, 0,
       0, StoredKey::Form::kNone, Packed(moved.macText)},
  };
  // Each case allows its one expected row and at most its one removal, so any extra change a case
  // causes fails it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const Changes got = next();
    if (c.row != 0) {
      ASSERT_EQ(got.rows.count(c.row), 1u);
      EXPECT_EQ(got.rows.at(c.row).status, c.status);
      EXPECT_EQ(got.rows.at(c.row).key.form, c.form);
      EXPECT_EQ(got.rows.size(), 1u) << "only the row changed";
    } else {
      EXPECT_TRUE(got.rows.empty());
    }
    EXPECT_EQ(got.removed.size(), c.removed != 0 ? 1u : 0u);
    if (c.removed != 0) {
      EXPECT_EQ(got.removed.count(c.removed), 1u);
    }
  }
  // A full read with secure false still gives the patched row's stored blob, byte for byte.
  const Changes patched = Read(nullptr, false);
  EXPECT_EQ(patched.rows.at(Packed(ids_[2].macText)).key.form, StoredKey::Form::kBlob)
      << "plain storage reads a patched row's enciphered form";
  EXPECT_EQ(0, std::memcmp(patched.rows.at(Packed(ids_[2].macText)).key.bytes, blob, sizeof blob));
}

// A change whose transaction began before another's and commits after it is
// read all the same: the read after the commit asks for what its snapshot
// had not seen, not for what came after the newest change it read.
TEST_F(SubscriberChangesCallsTest, AChangeCommittedAfterALaterOneIsNotSkipped) {
  // The gate name is unique to the MAC, so concurrent runs never open each other's gate.
  const std::string gate = "changes-" + std::string(ids_[0].macText);
  std::string since = Read(nullptr).snapshot;
  // The thread's transaction sets ids_[0] to status 3 and stays open until the gate opens; join
  // waits for its commit.
  std::thread held([&] {
    EXPECT_EQ(Sql("SELECT zarn.test_status_held_until('" + std::string(ids_[0].macText) + "', 3, '" +
                  gate + "')"),
              "");
  });
  // Polls until the row is held, so the update of ids_[1] below both begins and commits after
  // ids_[0]'s transaction began.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return dbtest::QueryRows(login_, "SELECT zarn.test_row_held('" + std::string(ids_[0].macText) +
                                         "')") == std::vector<std::vector<std::string>>{{"1"}};
  }));
  ASSERT_TRUE(qm_->Subscribers().UpdateSubscriberStatusByMAC(ids_[1].macText, 3));
  const Changes before = Read(&since);
  EXPECT_EQ(before.rows.count(Packed(ids_[1].macText)), 1u);
  // Read from the old since, this sees only ids_[1].
  EXPECT_EQ(before.rows.count(Packed(ids_[0].macText)), 0u) << "not committed yet";

  ASSERT_EQ(Sql("SELECT zarn.test_open_gate('" + gate + "')"), "");
  held.join();
  // Since moves to the snapshot taken while ids_[0] was still uncommitted, so the next read must
  // still return it.
  since = before.snapshot;
  const Changes after = Read(&since);
  ASSERT_EQ(after.rows.count(Packed(ids_[0].macText)), 1u);
  EXPECT_EQ(after.rows.at(Packed(ids_[0].macText)).status, 3);
  EXPECT_EQ(after.rows.count(Packed(ids_[1].macText)), 0u) << "read once";
}

TEST_F(SubscriberChangesCallsTest, TheLoginRunsTheReaderButNotTheTriggers) {
  // Empty text means the reader ran; 42501 is PostgreSQL's insufficient privilege code, given for
  // the removals table and its prune function.
  EXPECT_EQ(Sql("SELECT * FROM zarn.sp_GetSubscriberChanges(NULL, 0, 1)"), "");
  EXPECT_EQ(Sql("SELECT * FROM zarn.subscriber_removals"), "42501");
  EXPECT_EQ(Sql("SELECT zarn.prune_subscriber_removals()"), "42501");
}

}  // namespace
