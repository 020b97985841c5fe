#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "data/IdleConnections.h"

namespace {

using std::chrono::seconds;
using Clock = IdleConnections::Clock;

class IdleConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.Allocate(SQL_NULL_HANDLE));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
  }
  // A connection handle (never connected: the pool keeps what it is given).
  OdbcConnection Handle() {
    OdbcConnection connection;
    EXPECT_TRUE(connection.Allocate(env_.get()));
    return connection;
  }
  OdbcEnvironment env_;
  const Clock::time_point start_{seconds(1000)};
};

// After a burst of 24 connections at once, a steady load of 6 calls side by
// side takes only the ones kept last: the others stay idle and are closed
// once idle for the limit, so the pool comes back to what the load uses.
TEST_F(IdleConnectionsTest, ThePoolComesBackToWhatTheLoadUsesAfterABurst) {
  IdleConnections pool(32, seconds(60));
  for (int i = 0; i < 24; ++i) pool.Keep(Handle(), start_);
  ASSERT_EQ(pool.Size(), 24u);
  for (int second = 1; second <= 61; ++second) {
    const Clock::time_point now = start_ + seconds(second);
    std::vector<OdbcConnection> inUse;
    for (int call = 0; call < 6; ++call) {
      OdbcConnection connection = pool.Take(now);
      ASSERT_TRUE(connection) << "at " << second << " s";
      inUse.push_back(std::move(connection));
    }
    for (OdbcConnection& connection : inUse) pool.Keep(std::move(connection), now);
  }
  EXPECT_EQ(pool.Size(), 6u);
}

TEST_F(IdleConnectionsTest, TakesTheOneKeptLastAndKeepsAtMostItsCapacity) {
  IdleConnections pool(2, seconds(60));
  OdbcConnection first = Handle(), second = Handle();
  const SQLHDBC secondHandle = second.get();
  pool.Keep(std::move(first), start_);
  pool.Keep(std::move(second), start_);
  pool.Keep(Handle(), start_);
  EXPECT_EQ(pool.Size(), 2u);
  EXPECT_EQ(pool.Take(start_).get(), secondHandle);
  pool.Clear();
  EXPECT_EQ(pool.Size(), 0u);
  EXPECT_FALSE(pool.Take(start_));
}

}  // namespace
