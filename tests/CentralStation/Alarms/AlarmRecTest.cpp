/*
 * Checks the rules that an alarm record's flags set for saving and removal, the defaults of a new
 * record, where the journal encoding keeps the shared id, and who closes the connection a record
 * holds. The socket tests give a record one end of a socketpair and send the record out of the
 * queue by one path. They then read the other end to see the close. A plain copy keeps the
 * descriptor number, so the test can check afterwards that this number is no longer open.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/Alarms/AlarmRecCoding.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"

namespace {

// Each row gives raw flag bits and whether AlarmMayBeSaved and AlarmMayBeRemoved must accept them.
// The two answers are checked separately, so a row may allow neither.
TEST(AlarmRecTest, SaveAndRemoveConditions) {
  const struct {
    std::uint16_t flags;
    bool saveable, removable;
  } rows[] = {
      {kFlagsCommunicatorAlarm, false, false},          // not yet acknowledged
      {0x0019, true, false},                            // acknowledged, complete, local
      {0x0099, false, false},                           // saved but not delivered
      {0x009D, false, true},                            // saved and done
      {0x00DD, false, false},                           // pending blocks removal
      {0x008C, false, false},                           // session alarm never acknowledged back
      {0x0018, false, false},                           // owes the network service its ACK
      {kFlagsDelayedAlarm, false, false},
      {kFlagsUpdateAlarm | kAlarmAcknowledged, true, false},
      {0x039D, false, true},
  };
  for (const auto& row : rows) {
    // A failure then prints the flags of the row at fault.
    SCOPED_TRACE(row.flags);
    EXPECT_EQ(AlarmMayBeSaved(row.flags), row.saveable);
    EXPECT_EQ(AlarmMayBeRemoved(row.flags), row.removable);
  }
}

TEST(AlarmRecTest, NewRecordHoldsNoConnectionAndNoSharedRow) {
  const AlarmRecPtr rec = MakeAlarmRec();
  // -1 marks no connection, the same value CloseAlarmSocket leaves behind.
  EXPECT_EQ(rec->socket, -1);
  EXPECT_EQ(rec->sharedId, DbId::None());
  EXPECT_EQ(rec->flags, 0);
  EXPECT_EQ(rec->id, 0u);
}

// The journal keeps a record's shared id as the 8 little-endian bytes of
// its double, at the same place for every id.
TEST(AlarmRecTest, TheJournalKeepsTheSharedIdAsItsDouble) {
  const AlarmRecPtr shared = MakeAlarmRec();
  shared->sharedId = DbId(17);
  const AlarmRecPtr none = MakeAlarmRec();
  const std::string sharedBytes = EncodeAlarmRec(*shared);
  const std::string noneBytes = EncodeAlarmRec(*none);
  // Equal sizes show the id takes fixed room whether or not it is set.
  ASSERT_EQ(sharedBytes.size(), noneBytes.size());
  const std::string seventeen("\0\0\0\0\0\0\x31\x40", 8);  // 17.0
  const std::string minusOne("\0\0\0\0\0\0\xF0\xBF", 8);   // -1.0
  const std::size_t at = sharedBytes.find(seventeen);
  ASSERT_NE(at, std::string::npos);
  // At the same offset the record without a shared id holds -1.0, so DbId::None() is journaled as
  // -1.
  EXPECT_EQ(noneBytes.substr(at, 8), minusOne);
  // The bytes before and after those 8 match, so the id is the only difference.
  EXPECT_EQ(sharedBytes.substr(0, at), noneBytes.substr(0, at));
  EXPECT_EQ(sharedBytes.substr(at + 8), noneBytes.substr(at + 8));
  AlarmRec read;
  // Decoding turns the double back into the same DbId.
  ASSERT_TRUE(DecodeAlarmRec(sharedBytes, read));
  EXPECT_EQ(read.sharedId, DbId(17));
}

bool PeerClosed(int peer) {
  char byte;
  // read returns 0 only at end of stream, once the other end is closed. On an open, idle socket it
  // blocks, so a missed close hangs the test instead of passing it.
  return read(peer, &byte, 1) == 0;
}

// Whichever way a record leaves, its held connection is closed exactly once
// (a second close of a reused number would cut another connection).
class AlarmRecSocketTest : public ::testing::Test, public alarmtest::QueueFixture {};

// Each row is one way a record can leave. The lambda takes ownership of the record, and by the
// time it returns the record must be gone and its descriptor closed.
TEST_F(AlarmRecSocketTest, LeavingRecordClosesItsConnection) {
  const struct {
    const char* how;
    std::function<void(AlarmQueue&, AlarmRecPtr)> leave;
  } rows[] = {
      {"freed", [](AlarmQueue&, AlarmRecPtr rec) { rec.reset(); }},
      {"erased from the list",
       [](AlarmQueue& q, AlarmRecPtr rec) {
         q.AddShared(std::move(rec));
         AlarmQueueLock lock(q);
         lock.Records().clear();
       }},
      {"dropped at overflow",
       [this](AlarmQueue& q, AlarmRecPtr rec) {
         q.AddShared(std::move(rec));
         // Filling the queue to capacity and adding one more must push this record out.
         Fill(kAlarmQueueCapacity);
         q.AddShared(MakeAlarmRec());
       }},
      {"queue freed", [](AlarmQueue& q, AlarmRecPtr rec) { q.AddShared(std::move(rec)); q.Free(); }},
      {"delayed alarm not queued",
       [](AlarmQueue& q, AlarmRecPtr rec) {
         // A delayed record handed to Add is not kept, so it is released at once.
         rec->messageType = kRecTypeDelayed;
         q.Add(std::move(rec));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    { AlarmQueueLock lock(queue_); lock.Records().clear(); }
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    AlarmRecPtr rec = MakeAlarmRec();
    rec->socket = fds[0];
    // The copy keeps the descriptor number after rec has been moved away.
    const AlarmRec copy = *rec;  // a copy owns nothing
    row.leave(queue_, std::move(rec));
    EXPECT_TRUE(PeerClosed(fds[1]));
    // F_GETFD failing means the number is no longer an open descriptor in this process.
    EXPECT_EQ(fcntl(copy.socket, F_GETFD), -1);
    close(fds[1]);
  }
}

TEST(AlarmRecCopyTest, CopyNeverClosesTheConnection) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  AlarmRecPtr rec = MakeAlarmRec();
  rec->socket = fds[0];
  {
    const AlarmRec copy = *rec;
    EXPECT_EQ(copy.socket, fds[0]);
  }
  // The original's descriptor is still open after its copy is destroyed.
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  // CloseAlarmSocket is the record's own close path, and it also resets the field to -1.
  CloseAlarmSocket(*rec);
  EXPECT_EQ(rec->socket, -1);
  EXPECT_TRUE(PeerClosed(fds[1]));
  close(fds[1]);
}

}  // namespace
