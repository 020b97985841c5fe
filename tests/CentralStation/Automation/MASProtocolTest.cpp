#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "foundation/AddressList.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "platform/SteadyClock.h"
#include "tests/CentralStation/Automation/MASTestSupport.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FreePort.h"
#include "tests/support/WaitUntil.h"

namespace {

using mastest::Peer;
using testsupport::WaitUntil;

const std::string kPoll = "\n00 OKAY @\r";

std::string Line(const std::string& text) { return "\n" + text + "\r"; }

// The server over loopback with a fake station: the real alarm queue and
// events, the dispatcher's calls as counting lambdas. An ACK timer that is
// started expires at once when instantTimeout_ is set.
class MASTest : public ::testing::Test {
 protected:
  MASTest() : clock_(alarmtest::LocalPoint(2026, 12, 15, 9, 5, 7)), queue_(clock_) {
    ConfigFile::SetIniFile("ZarnPC.ini");
    trace_.SetWindow(true, &lines_);
    globals_.Claim(gpAlarmQueue, &queue_);
  }
  ~MASTest() override {
    mas_.reset();
    trace_.SetWindow(false, nullptr);
  }

  MASStationHooks Hooks() {
    MASStationHooks hooks;
    hooks.newAlarmEvent = &newAlarm_;
    hooks.ackTimeoutEvent = &ackTimeout_;
    hooks.tickEvent = &tick_;
    hooks.startAckTimer = [this] {
      if (instantTimeout_) ackTimeout_.Set();
    };
    hooks.failPendingAlarms = [this] { failPending_.fetch_add(1); };
    hooks.automationPortRestored = [this] { portRestored_.fetch_add(1); };
    hooks.automationMode = [] { return 1; };
    hooks.autoAckMode = [this] { return autoAck_.load(); };
    hooks.generateVoiceEvent = [this](const std::uint8_t*, const std::uint8_t*) {
      voiceEvents_.fetch_add(1);
    };
    hooks.sendCSAlarmAck = [this](AlarmRec& rec) {
      {
        std::lock_guard<std::mutex> lock(csMutex_);
        csAcked_.emplace_back(rec.body, rec.body + kAlarmDataSize);
      }
      // A session whose socket does not take the answer, until the test
      // lets it (or the wait limit passes).
      csAckWaiting_ = true;
      WaitUntil([this] { return !csAckHeld_.load(); });
      csAckWaiting_ = false;
      return csAckResult_.load();
    };
    return hooks;
  }

  void Start(const char* ip = "127.0.0.1",
             platform::SteadyClock& steadyClock = platform::RealSteadyClock()) {
    mas_ = std::make_unique<MASProtocol>(clock_, steadyClock);
    mas_->SetStationHooks(Hooks());
    mas_->SetTimings(MASTimings{5000, 600000});
    mas_->SetNotifyWindow(true, [this](std::string line) {
      std::lock_guard<std::mutex> lock(trafficMutex_);
      traffic_.push_back(std::move(line));
    });
    ASSERT_EQ(mas_->StartMASListenService(ip, 0), 0);
    port_ = mas_->BoundPort();
    ASSERT_GT(port_, 0);
  }

  std::unique_ptr<Peer> Connect() {
    return std::make_unique<Peer>(mastest::ConnectTo("127.0.0.1", port_));
  }
  // A client that took its first poll and answered it with ACK.
  std::unique_ptr<Peer> ConnectAndAck() {
    std::unique_ptr<Peer> client = Connect();
    EXPECT_EQ(client->Read(kPoll.size()), kPoll);
    client->Send(kAutomationACK);
    return client;
  }

  // Queues a communicator record with `text` as its automation text (at
  // most the field's 30 bytes, unterminated when full), changed by `edit`,
  // and signals the new alarm.
  std::uint64_t Queue(const std::string& text,
                      const std::function<void(AlarmRec&)>& edit = nullptr) {
    AlarmRecPtr rec = MakeAlarmRec();
    rec->flags = kFlagsCommunicatorAlarm;
    rec->body[34] = 0xFE;
    std::memcpy(rec->automationText, text.data(), std::min(text.size(), kAutomationTextSize));
    std::snprintf(rec->macText, sizeof rec->macText, "02a4e7123456");
    if (edit) edit(*rec);
    rec->id = nextId_++;
    const std::uint64_t id = rec->id;
    {
      AlarmQueueLock lock(queue_);
      lock.Records().push_back(std::move(rec));
    }
    newAlarm_.Set();
    return id;
  }
  // A copy of the queued record `id`, or none when it left the queue.
  std::optional<AlarmRec> Snapshot(std::uint64_t id) {
    AlarmQueueLock lock(queue_);
    for (const AlarmRecPtr& rec : lock.Records()) {
      if (rec->id == id) return *rec;
    }
    return std::nullopt;
  }
  bool Flagged(std::uint64_t id, std::uint16_t bits) {
    const std::optional<AlarmRec> rec = Snapshot(id);
    return rec && (rec->flags & bits) == bits;
  }

  testsupport::TempHome home_;
  platform::ManualClock clock_;
  platform::ManualSteadyClock steadyClock_;  // the server's, where a test gives it
  clsTrace trace_;
  testsupport::TraceLines lines_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  platform::Event newAlarm_{true};
  platform::Event ackTimeout_{true};
  platform::Event tick_{true};
  std::atomic<bool> instantTimeout_{false};
  std::atomic<int> autoAck_{0};
  std::atomic<int> failPending_{0};
  std::atomic<int> portRestored_{0};
  std::atomic<int> voiceEvents_{0};
  std::atomic<int> csAckResult_{0};
  std::atomic<bool> csAckHeld_{false};
  std::atomic<bool> csAckWaiting_{false};
  std::mutex csMutex_;
  std::vector<std::vector<std::uint8_t>> csAcked_;
  std::mutex trafficMutex_;
  std::vector<std::string> traffic_;
  std::uint64_t nextId_ = 1;
  int port_ = 0;
  std::unique_ptr<MASProtocol> mas_;
};

TEST_F(MASTest, NewClientIsPolledFirstAndGetsAlarmsOnlyAfterAck) {
  Start();
  const std::uint64_t id = Queue("ALARM ONE");
  newAlarm_.Reset();  // no alarm event pending at the accept
  std::unique_ptr<Peer> client = Connect();
  ASSERT_EQ(client->Read(kPoll.size()), kPoll);
  client->Send(kAutomationPollRequest);
  // A poll answered with 'S' leaves the poll pending: the next tick polls
  // again, and no alarm went out in between.
  tick_.Set();
  EXPECT_EQ(client->Read(kPoll.size()), kPoll);
  EXPECT_TRUE(mas_->GetMASConnectStatus()) << "any answer to a poll connects";
  client->Send(kAutomationACK);
  EXPECT_EQ(client->Read(11), Line("ALARM ONE"));
  client->Send(kAutomationACK);
  ASSERT_TRUE(WaitUntil([&] { return Flagged(id, kAlarmDelivered | kAlarmAcknowledged); }));
  const AlarmRec rec = *Snapshot(id);
  EXPECT_EQ(rec.flags & kAlarmPending, 0);
  EXPECT_EQ(rec.automationState, kDeliveryDone);
  EXPECT_EQ(rec.automationAnswer[0], kAutomationACK);
  EXPECT_EQ(rec.automationPort, std::stoi(mas_->GetMASConnectionPort()));
  EXPECT_EQ(mas_->GetMASConnectionIP(), "127.0.0.1");
  EXPECT_EQ(portRestored_.load(), 1);
  EXPECT_TRUE(ackTimeout_.IsSet() == false);
}

TEST_F(MASTest, PollAnsweredWithSIsRepeatedEachTickAndTheTenthTickCloses) {
  Start();
  std::unique_ptr<Peer> client = Connect();
  ASSERT_EQ(client->Read(kPoll.size()), kPoll);
  for (int tick = 1; tick < 10; ++tick) {
    client->Send(kAutomationPollRequest);
    tick_.Set();
    ASSERT_EQ(client->Read(kPoll.size()), kPoll) << "tick " << tick;
  }
  client->Send(kAutomationPollRequest);
  tick_.Set();
  std::string after;
  ASSERT_TRUE(client->AwaitClose(&after));
  EXPECT_EQ(after, "") << "the tenth tick closes without another poll";
  EXPECT_TRUE(WaitUntil([&] { return !mas_->GetMASConnectStatus(); }));
  EXPECT_EQ(mas_->GetMASConnectionIP(), "");
  // The connected flag drops just before the lost connection fails them.
  EXPECT_TRUE(WaitUntil([&] { return failPending_.load() >= 2; }))
      << "the start and the lost connection fail pending alarms";
}

TEST_F(MASTest, AlarmNakedEveryTimeGoesOutTenTimesThenStaysFirstForTheNextClient) {
  instantTimeout_ = true;
  Start();
  std::unique_ptr<Peer> client = ConnectAndAck();
  const std::uint64_t first = Queue("FIRST");
  const std::uint64_t second = Queue("SECOND");
  for (int send = 1; send <= 10; ++send) {
    ASSERT_EQ(client->Read(7), Line("FIRST")) << "send " << send;
    client->Send(kAutomationNAK);
  }
  std::string after;
  ASSERT_TRUE(client->AwaitClose(&after));
  EXPECT_EQ(after, "");
  ASSERT_TRUE(WaitUntil([&] { return !mas_->GetMASConnectStatus(); }));
  const AlarmRec rec = *Snapshot(first);
  EXPECT_EQ(rec.flags & kAlarmDelivered, 0);
  EXPECT_EQ(rec.automationState, kDeliveryNotAcked);
  EXPECT_EQ(rec.automationAnswer[0], kAutomationNAK);

  newAlarm_.Reset();  // no alarm event pending at the next accept
  std::unique_ptr<Peer> next = ConnectAndAck();
  EXPECT_EQ(next->Read(7), Line("FIRST"));
  next->Send(kAutomationACK);
  EXPECT_EQ(next->Read(8), Line("SECOND"));
  next->Send(kAutomationACK);
  EXPECT_TRUE(WaitUntil([&] { return Flagged(second, kAlarmDelivered | kAlarmAcknowledged); }));
  EXPECT_TRUE(Flagged(first, kAlarmDelivered | kAlarmAcknowledged));
}

// A line left unanswered closes the connection; the automation comes back
// at once and takes the alarms queued meanwhile, which go out before its
// first poll. Its first answer counts it as connected, so the station is
// ready for communicators again while the backlog still goes out, not only
// once the poll follows the last line.
TEST_F(MASTest, ReconnectedClientCountsAsConnectedFromItsFirstAnswer) {
  Start("127.0.0.1", steadyClock_);
  mas_->SetTimings(MASTimings{300, 600000});
  std::unique_ptr<Peer> first = ConnectAndAck();
  ASSERT_TRUE(WaitUntil([&] { return mas_->GetMASConnectStatus(); }));
  const std::uint64_t unanswered = Queue("UNANSWERED");
  ASSERT_EQ(first->Read(12), Line("UNANSWERED"));
  const std::uint64_t second = Queue("SECOND");
  const std::uint64_t third = Queue("THIRD");
  // The answer is looked for until the clock moves, then waited for by it
  // (the server's timer waits on the clock too): no answer closes.
  ASSERT_TRUE(WaitUntil([&] {
    steadyClock_.Advance(std::chrono::milliseconds(steadyClock_.Waiting() == 2 ? 300 : 1));
    return !mas_->GetMASConnectStatus();
  }));
  ASSERT_TRUE(first->AwaitClose());

  std::unique_ptr<Peer> next = Connect();
  ASSERT_EQ(next->Read(12), Line("UNANSWERED"));
  next->Send(kAutomationACK);
  ASSERT_EQ(next->Read(8), Line("SECOND"));
  EXPECT_TRUE(WaitUntil([&] { return mas_->GetMASConnectStatus(); }))
      << "an automation that acknowledges lines is up";
  EXPECT_EQ(portRestored_.load(), 2);
  next->Send(kAutomationACK);
  ASSERT_EQ(next->Read(7), Line("THIRD"));
  next->Send(kAutomationACK);
  EXPECT_EQ(next->Read(kPoll.size()), kPoll);
  next->Send(kAutomationACK);
  ASSERT_TRUE(WaitUntil([&] { return lines_.Count("Send Poll Recvd ACK") == 2; }));
  constexpr std::uint16_t kDone = kAlarmDelivered | kAlarmAcknowledged;
  EXPECT_TRUE(Flagged(unanswered, kDone));
  EXPECT_TRUE(Flagged(second, kDone));
  EXPECT_TRUE(Flagged(third, kDone));
  EXPECT_TRUE(mas_->GetMASConnectStatus());
  EXPECT_EQ(portRestored_.load(), 2) << "the automation came back once";
}

// The listening socket on `port` among this process's descriptors; -1
// when there is none.
int ListeningSocketOn(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// A client with the smallest receive buffer, so that lines it does not
// read soon fill its connection.
std::unique_ptr<Peer> ConnectNarrow(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int smallest = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::make_unique<Peer>(-1);
  }
  return std::make_unique<Peer>(fd);
}

// Sends ACK bytes ahead on `fd`, as many as the connection takes up to
// `bytes`; returns how many went. The server reads up to 128 bytes as one
// answer, so every 128 bytes answer one line the client never reads.
std::size_t SendAcksAhead(int fd, std::size_t bytes) {
  const std::string acks(bytes, static_cast<char>(kAutomationACK));
  std::size_t sent = 0;
  while (sent < bytes) {
    const ssize_t n = ::send(fd, acks.data() + sent, bytes - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// The client stops reading and has answered ACK ahead. Once a line no
// longer fits in the connection it is not sent, whatever answer waits, and
// the connection, which may hold part of it, is closed: the alarms before
// it are delivered, it and those after it are not, and the next client
// gets the poll first and then that line whole.
TEST_F(MASTest, LineThatCannotBeWrittenWholeIsNotSentAndItsConnectionIsClosed) {
  Start("127.0.0.1", steadyClock_);
  mas_->SetTimings(MASTimings{300, 600000});  // a line that does not fit is given up 300 ms on
  // The server waits by its clock for its supervision timer and, while a
  // line does not fit, for room in the connection: two waits then.
  const auto waitsForRoom = [&] { return steadyClock_.Waiting() == 2; };
  // The server's end of the connection takes little too: an accepted
  // connection has the listening socket's send buffer.
  const int listener = ListeningSocketOn(port_);
  ASSERT_GE(listener, 0);
  const int smallest = 1;
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  std::unique_ptr<Peer> narrow = ConnectNarrow(port_);
  ASSERT_TRUE(narrow->Ok());
  ASSERT_EQ(narrow->Read(kPoll.size()), kPoll);
  narrow->Send(kAutomationACK);
  ASSERT_TRUE(WaitUntil([&] { return mas_->GetMASConnectStatus(); }));
  // Answers for far more lines than the connection holds (some hundred).
  ASSERT_GE(SendAcksAhead(narrow->Fd(), 128 * 4000), 128u * 1000);
  // Lines in rounds until the connection holds no more.
  int n = 0;
  for (int round = 0; round < 20 && mas_->GetMASConnectStatus(); ++round) {
    std::uint64_t last = 0;
    for (const int end = n + 100; n < end; ++n) {
      char text[40];
      std::snprintf(text, sizeof text, "ALARM %05d OF A FULL LINE", n);
      last = Queue(text);
    }
    // A line that waits for room is given up once the clock moves past its
    // wait. Its last attempt may still send some of it, or the rest, and the
    // next wait starts anew: the clock moves at each wait for room.
    ASSERT_TRUE(WaitUntil([&] {
      if (waitsForRoom()) steadyClock_.Advance(std::chrono::milliseconds(300));
      return !mas_->GetMASConnectStatus() || Flagged(last, kAlarmDelivered);
    }));
  }
  ASSERT_FALSE(mas_->GetMASConnectStatus());
  // The connection is marked gone within the exchange, before the line's
  // result reaches its record; the next client is polled only once the
  // server is done with the old connection, and gets no line before its ACK.
  newAlarm_.Reset();  // no alarm event pending at the next accept
  std::unique_ptr<Peer> next = Connect();
  ASSERT_EQ(next->Read(kPoll.size()), kPoll);
  std::vector<AlarmRec> records;
  {
    AlarmQueueLock lock(queue_);
    for (const AlarmRecPtr& rec : lock.Records()) records.push_back(*rec);
  }
  std::size_t unsent = 0;
  while (unsent < records.size() && (records[unsent].flags & kAlarmDelivered) != 0) ++unsent;
  ASSERT_LT(unsent, records.size());
  ASSERT_GT(unsent, 0u);
  const AlarmRec& failed = records[unsent];
  EXPECT_EQ(failed.automationState, kDeliveryNotSent);
  EXPECT_NE(failed.flags & kAlarmPending, 0);
  for (std::size_t i = unsent + 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].flags & (kAlarmPending | kAlarmDelivered), 0) << "alarm " << i;
  }
  EXPECT_EQ(lines_.Count("No Retry."), 1);

  next->Send(kAutomationACK);
  const std::string text(failed.automationText);
  EXPECT_EQ(next->Read(text.size() + 2), Line(text));
  next->Send(kAutomationACK);
  EXPECT_TRUE(WaitUntil([&] { return Flagged(failed.id, kAlarmDelivered | kAlarmAcknowledged); }));
}

TEST_F(MASTest, AnAckedAlarmIsMarkedWhileTheNextLineAwaitsItsAnswerAndIsNeverSentAgain) {
  Start();
  std::unique_ptr<Peer> client = ConnectAndAck();
  const std::vector<std::string> texts = {"FIRST", "SECOND", "THIRD"};
  std::vector<std::uint64_t> ids;
  for (const std::string& text : texts) ids.push_back(Queue(text));
  constexpr std::uint16_t kDone = kAlarmDelivered | kAlarmAcknowledged;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(client->Read(texts[i].size() + 2), Line(texts[i])) << "line " << i;
    if (i > 0) {
      // The line before was answered with ACK: its record is done while
      // this one still waits for its answer.
      EXPECT_TRUE(WaitUntil([&] { return Flagged(ids[i - 1], kDone); })) << "line " << i;
      EXPECT_TRUE(Flagged(ids[i - 1], kDone));
      const AlarmRec waiting = *Snapshot(ids[i]);
      EXPECT_EQ(waiting.flags & kDone, 0) << "line " << i;
      EXPECT_NE(waiting.flags & kAlarmPending, 0) << "line " << i;
    }
    client->Send(kAutomationACK);
  }
  // The last one is marked without a line after it.
  EXPECT_TRUE(WaitUntil([&] { return Flagged(ids.back(), kDone); }));
  const AlarmRec last = *Snapshot(ids.back());
  EXPECT_EQ(last.flags & kAlarmPending, 0);
  EXPECT_EQ(last.automationState, kDeliveryDone);
  EXPECT_EQ(last.automationAnswer[0], kAutomationACK);
  // Nothing acknowledged goes out again: the next line is the next alarm.
  Queue("FOURTH");
  EXPECT_EQ(client->Read(8), Line("FOURTH"));
}

TEST_F(MASTest, AlarmSignalledBeforeTheAcceptGoesOutFirstCutToThirtyCharacters) {
  Start();
  const std::string forty = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
  // The description right behind the full text field must not leak in.
  const std::uint64_t id = Queue(forty, [](AlarmRec& rec) {
    std::snprintf(rec.description, kDescriptionSize, "LEAK");
  });
  // The alarm was signalled before the client came: it goes out before
  // the poll.
  std::unique_ptr<Peer> client = Connect();
  EXPECT_EQ(client->Read(32), Line(forty.substr(0, 30)));
  client->Send(kAutomationACK);
  EXPECT_TRUE(WaitUntil([&] { return Flagged(id, kAlarmDelivered); }));
  EXPECT_EQ(client->Read(kPoll.size()), kPoll);
}

TEST_F(MASTest, HeldCommunicatorReplyGoesOutOnAckAndNotAfterANak) {
  instantTimeout_ = true;
  autoAck_ = 1;
  Start();
  const std::string reply = "HELD REPLY BYTES";
  struct Case {
    const char* name;
    std::uint8_t firstAnswer;
    std::string communicatorGets;
  };
  const Case cases[] = {
      {"ACK relays the reply, then closes", kAutomationACK, reply},
      {"NAK closes without a reply; the resend relays nothing", kAutomationNAK, ""},
  };
  std::unique_ptr<Peer> client = ConnectAndAck();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mastest::CommunicatorLink link = mastest::MakeCommunicatorLink();
    ASSERT_GE(link.near, 0);
    Peer communicator(link.far);
    const std::uint64_t id = Queue("HELD", [&](AlarmRec& rec) {
      std::memcpy(rec.rawMessage, reply.data(), reply.size());
      rec.rawLength = static_cast<int>(reply.size());
      rec.socket = link.near;
    });
    ASSERT_EQ(client->Read(6), Line("HELD"));
    client->Send(c.firstAnswer);
    std::string got;
    ASSERT_TRUE(communicator.AwaitClose(&got));
    EXPECT_EQ(got, c.communicatorGets);
    EXPECT_EQ(Snapshot(id)->socket, -1) << "the queued record holds no connection any more";
    if (c.firstAnswer != kAutomationACK) {
      ASSERT_EQ(client->Read(6), Line("HELD"));
      client->Send(kAutomationACK);
    }
    ASSERT_TRUE(WaitUntil([&] { return Flagged(id, kAlarmDelivered | kAlarmAcknowledged); }));
    EXPECT_EQ(Snapshot(id)->automationState, kDeliveryDone);
  }
  // Every exchange made one traffic line: the poll's and three alarm lines.
  std::lock_guard<std::mutex> lock(trafficMutex_);
  std::vector<std::string> alarms;
  for (const std::string& line : traffic_) {
    if (line.find("00 OKAY @") == std::string::npos) alarms.push_back(line);
  }
  EXPECT_EQ(traffic_.size(), 4u);
  ASSERT_EQ(alarms.size(), 3u);
  auto padded = [](std::string text, std::size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
  };
  const std::string port = mas_->GetMASConnectionPort();
  EXPECT_EQ(alarms[0], "12/15/2026  09:05:07    " + padded("127.0.0.1", 25) + " " +
                           padded(port, 10) + " " + padded("HELD", 35) + " 6    OK   ");
  EXPECT_EQ(alarms[1].substr(alarms[1].size() - 12), " 21    OK   ") << "the NAK's line";
}

TEST_F(MASTest, ServiceRecordIsAcknowledgedToTheServiceAndDeliveredEvenWhenThatFails) {
  Start();
  std::unique_ptr<Peer> client = ConnectAndAck();
  const int results[] = {0, -1};
  for (const int result : results) {
    SCOPED_TRACE(result);
    csAckResult_ = result;
    const std::uint64_t id = Queue("SERVICE", [](AlarmRec& rec) {
      rec.flags = kFlagsSessionAlarm;
      SetBodyWord(rec, 0, kBodyServiceAlarm);
      rec.body[25] = 1;
      rec.body[26] = 1;
    });
    const std::size_t answersBefore = [&] {
      std::lock_guard<std::mutex> lock(csMutex_);
      return csAcked_.size();
    }();
    ASSERT_EQ(client->Read(9), Line("SERVICE"));
    client->Send(kAutomationACK);
    // The ACK marks the record at once; the answer to the service goes out
    // after and settles it in a second hold, so the outcome is read only
    // once the answer was given and its record is no longer out.
    const auto settled = [&] {
      {
        std::lock_guard<std::mutex> lock(csMutex_);
        if (csAcked_.size() == answersBefore) return false;
      }
      return Flagged(id, kAlarmDelivered | kAlarmAcknowledged) && !Snapshot(id)->serviceAnswerOut;
    };
    ASSERT_TRUE(WaitUntil(settled));
    const AlarmRec rec = *Snapshot(id);
    EXPECT_EQ((rec.flags & (kAlarmLocal | kAlarmComplete)) != 0, result == 0);
    EXPECT_EQ(rec.automationState, result == 0 ? kDeliveryDone : kDeliveryAckFailed);
    std::lock_guard<std::mutex> lock(csMutex_);
    ASSERT_FALSE(csAcked_.empty());
    const std::vector<std::uint8_t>& body = csAcked_.back();
    EXPECT_EQ(body[0], 1);
    EXPECT_EQ(body[1], 1);
    EXPECT_EQ(body[25], 0);
    EXPECT_EQ(body[26], 0);
  }
}

// The answer to the network service may wait for the session's socket: it
// goes out without the queue lock, so that communicators' alarms are queued
// meanwhile, and settles the record after. The record counts as delivered
// from the ACK on.
TEST_F(MASTest, AnswerToTheServiceWaitsWithoutHoldingTheQueue) {
  Start();
  std::unique_ptr<Peer> client = ConnectAndAck();
  csAckHeld_ = true;
  const std::uint64_t id = Queue("SERVICE", [](AlarmRec& rec) {
    rec.flags = kFlagsSessionAlarm;
    SetBodyWord(rec, 0, kBodyServiceAlarm);
  });
  ASSERT_EQ(client->Read(9), Line("SERVICE"));
  client->Send(kAutomationACK);
  ASSERT_TRUE(WaitUntil([&] { return csAckWaiting_.load(); }));
  const auto queueFree = [&] {
    AlarmQueueLock lock(queue_, std::try_to_lock);
    return lock.OwnsLock();
  };
  ASSERT_TRUE(WaitUntil(queueFree)) << "the queue is held while the answer waits";
  const AlarmRec marked = *Snapshot(id);
  EXPECT_EQ(marked.flags & (kAlarmPending | kAlarmLocal | kAlarmComplete), 0);
  EXPECT_EQ(marked.flags & (kAlarmDelivered | kAlarmAcknowledged),
            kAlarmDelivered | kAlarmAcknowledged);
  EXPECT_EQ(BodyWord(marked, 0), kBodyAckedToService);
  // Meanwhile a new alarm is queued and waits for the answer to be done.
  const std::uint64_t next = Queue("NEXT");
  csAckHeld_ = false;
  EXPECT_EQ(client->Read(6), Line("NEXT"));
  EXPECT_TRUE(WaitUntil([&] { return Flagged(id, kAlarmLocal | kAlarmComplete); }));
  EXPECT_EQ(Snapshot(id)->automationState, kDeliveryDone);
  client->Send(kAutomationACK);
  EXPECT_TRUE(WaitUntil([&] { return Flagged(next, kAlarmDelivered | kAlarmAcknowledged); }));
  std::lock_guard<std::mutex> lock(csMutex_);
  EXPECT_EQ(csAcked_.size(), 1u) << "one answer";
}

TEST_F(MASTest, SecondClientWaitsUntilTheFirstConnectionEnds) {
  Start();
  std::unique_ptr<Peer> first = ConnectAndAck();
  ASSERT_TRUE(WaitUntil([&] { return mas_->GetMASConnectStatus(); }));
  // Once the server has looked for an alarm after the poll's ACK (twice: as
  // the port is restored, then after the poll), the alarm queued below is
  // signalled to the first connection and taken there; queued during a look,
  // the signal would be left for the next connection.
  ASSERT_TRUE(WaitUntil(
      [&] { return lines_.Count("GetNextAlarm-nothing to send to automation") == 2; }));
  std::unique_ptr<Peer> second = Connect();
  ASSERT_TRUE(second->Ok());
  Queue("WHILE FIRST");
  ASSERT_EQ(first->Read(13), Line("WHILE FIRST"));
  EXPECT_FALSE(second->HasData());
  // The first client leaves without answering: the server sees its
  // connection end and takes the next one.
  first->Close();
  EXPECT_EQ(second->Read(kPoll.size()), kPoll);
}

// Which automation clients are served: those in AUTOLISTEN_ALLOW_, and with
// an empty list only clients on this machine (loopback, or one of this
// machine's addresses: here 192.0.2.2), never whoever connects first.
TEST(MASClientTest, EmptyListAdmitsThisMachineOnly) {
  const auto onThisMachine = [](std::uint32_t peer) {
    in_addr own{};
    ::inet_pton(AF_INET, "192.0.2.2", &own);
    return (ntohl(peer) >> 24) == 127 || peer == own.s_addr;
  };
  const struct {
    const char* peer;
    const char* allowed;
    bool served;
  } cases[] = {
      {"127.0.0.1", "", true},
      {"127.1.2.3", "", true},
      {"192.0.2.2", "", true},
      {"10.1.2.3", "", false},
      {"192.0.2.20", "", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "127.0.0.2; 10.1.2.3", true},
      {"127.0.0.1", "10.1.2.3", false},
      {"192.0.2.2", "10.1.2.3", false},
      {"10.1.2.4", "10.1.2.3;not an address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " with [" + c.allowed + "]");
    in_addr peer{};
    ASSERT_EQ(::inet_pton(AF_INET, c.peer, &peer), 1);
    EXPECT_EQ(AutomationClientAllowed(peer.s_addr, c.allowed, onThisMachine), c.served);
  }
}

// This machine's addresses: loopback ones, and those its interfaces carry.
TEST(MASClientTest, OwnHostAddressesAreThisMachinesOwn) {
  const auto address = [](const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a.s_addr;
  };
  EXPECT_TRUE(IsOwnHostAddress(address("127.0.0.1")));
  EXPECT_TRUE(IsOwnHostAddress(address("127.3.2.1")));
  EXPECT_FALSE(IsOwnHostAddress(address("198.51.100.77")));  // documentation range, on no host
  const std::string own = mastest::OwnNonLoopbackAddress();
  if (!own.empty()) {
    EXPECT_TRUE(IsOwnHostAddress(address(own.c_str()))) << own;
  }
}

TEST_F(MASTest, AllowedClientListRefusesOthersBeforeAnyTraffic) {
  struct Case {
    const char* allowed;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.2; 10.1.2.3", false},
      {"not an address", false},
      {"10.1.2.3;127.0.0.1", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    ConfigFile().WriteString(kKeyAutoListenAllow, c.allowed, std::strlen(c.allowed));
    Start();
    std::unique_ptr<Peer> client = Connect();
    if (c.served) {
      EXPECT_EQ(client->Read(kPoll.size()), kPoll);
    } else {
      std::string got;
      EXPECT_TRUE(client->AwaitClose(&got));
      EXPECT_EQ(got, "");
    }
    mas_.reset();
  }
  EXPECT_EQ(lines_.Count("refused: not in AUTOLISTEN_ALLOW_"), 2);
}

// With an empty allow list, automation software on this machine that
// reaches the server on this machine's own network address is served: it
// is on this machine, though its address is not a loopback one.
TEST_F(MASTest, EmptyAllowListServesThisMachineOnItsOwnAddress) {
  const std::string own = mastest::OwnNonLoopbackAddress();
  if (own.empty()) GTEST_SKIP() << "this machine has no address but loopback ones";
  Start("0.0.0.0");
  Peer client(mastest::ConnectTo(own.c_str(), port_));
  ASSERT_TRUE(client.Ok());
  EXPECT_EQ(client.Read(kPoll.size()), kPoll);
  EXPECT_EQ(lines_.Count("refused"), 0);
}

TEST_F(MASTest, EveryAddressWithoutAllowListIsWarnedAndLoopbackNamesBindLoopback) {
  struct Case {
    const char* ip;
    const char* allowed;
    bool warned;
    bool reachableOn127002;
  };
  const Case cases[] = {
      {"0.0.0.0", "", true, true},
      {"0.0.0.0", "127.0.0.1", false, true},
      {"localhost", "", false, false},
      {"loopback", "", false, false},
      {"127.0.0.1", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " / " + c.allowed);
    ConfigFile().WriteString(kKeyAutoListenAllow, c.allowed, std::strlen(c.allowed));
    const int warningsBefore = lines_.Count("AUTOLISTEN_ALLOW_ is empty");
    Start(c.ip);
    EXPECT_EQ(lines_.Count("AUTOLISTEN_ALLOW_ is empty") - warningsBefore, c.warned ? 1 : 0);
    Peer other(mastest::ConnectTo("127.0.0.2", port_));
    EXPECT_EQ(other.Ok(), c.reachableOn127002);
    mas_.reset();
  }
}

TEST_F(MASTest, AnAddressThatDoesNotParseIsRefusedNotWidened) {
  Start();
  EXPECT_EQ(mas_->StartMASListenService("not.an.ip", 0), -1);
  EXPECT_EQ(mas_->BoundPort(), 0);
  EXPECT_EQ(lines_.Count("AutoIP: Error binding listen port. Address not.an.ip is not valid."), 1);
}

TEST_F(MASTest, SettersIgnoreEqualZeroAndInvalidValues) {
  MASProtocol config(1);
  EXPECT_TRUE(config.IsConfigOnly());
  EXPECT_EQ(config.GetListeningPort(), 2000);
  EXPECT_EQ(config.GetListeningIP(), "0.0.0.0");
  EXPECT_EQ(config.StartMASListenService("127.0.0.1", 0), -1) << "config-only never listens";
  ConfigFile ini;
  auto stored = [&](const char* key) {
    char value[64] = {};
    ini.ReadString(key, value, sizeof value, "(none)", nullptr);
    return std::string(value);
  };
  for (const int port : {0, -1, 65536, 2000}) {
    config.SetListeningPort(port);
    EXPECT_EQ(stored(kKeyAutoListenPort), "(none)") << port;
  }
  config.SetListeningPort(2001);
  EXPECT_EQ(stored(kKeyAutoListenPort), "2001");
  EXPECT_EQ(config.GetListeningPort(), 2001);
  for (const char* ip : {static_cast<const char*>(nullptr), "", "999.1.1.1", "1.2.3", "0.0.0.0  "}) {
    config.SetListeningIP(ip);
    EXPECT_EQ(stored(kKeyAutoListenIp), "(none)") << (ip ? ip : "null");
  }
  config.SetListeningIP("127.0.0.1 ");
  EXPECT_EQ(stored(kKeyAutoListenIp), "127.0.0.1");
  EXPECT_EQ(config.GetListeningIP(), "127.0.0.1");

  // A stored port outside 1..65535 reads as 2000, written back; an empty
  // address reads as every address.
  ini.WriteInteger(kKeyAutoListenPort, 0);
  ini.WriteString(kKeyAutoListenIp, "   ", 3);
  config.LoadConfig();
  EXPECT_EQ(config.GetListeningPort(), 2000);
  EXPECT_EQ(stored(kKeyAutoListenPort), "2000");
  EXPECT_EQ(config.GetListeningIP(), "0.0.0.0");
}

TEST_F(MASTest, RunningListenerRestartsOnlyForANewValue) {
  const std::string startup = "AutoIP: TCP/IP Listen Service Startup.";
  mas_ = std::make_unique<MASProtocol>(clock_);
  mas_->SetStationHooks(Hooks());
  mas_->SetListeningIP("127.0.0.1");
  mas_->SetListeningPort(testsupport::FreeLoopbackPort());  // stopped: stored, nothing started
  EXPECT_EQ(lines_.Count(startup), 0);
  mas_->ServerStartup();
  EXPECT_EQ(mas_->BoundPort(), mas_->GetListeningPort());
  const int starts = lines_.Count(startup);
  mas_->SetListeningPort(mas_->GetListeningPort());
  mas_->SetListeningIP("127.0.0.1");
  mas_->SetListeningIP("300.1.1.1");
  EXPECT_EQ(lines_.Count(startup), starts);
  mas_->SetListeningIP("localhost");
  EXPECT_EQ(lines_.Count(startup), starts + 1);
  mas_->ServerStop();
  EXPECT_EQ(mas_->BoundPort(), 0);
  mas_->SetListeningIP("127.0.0.1");
  EXPECT_EQ(lines_.Count(startup), starts + 1) << "a stopped server stays stopped";
}

TEST_F(MASTest, StopEndsAServedConnectionAndTheSingletonIsTheFirstObject) {
  Start();
  EXPECT_EQ(gpMASProtocol, mas_.get());
  {
    MASProtocol second(1);
    EXPECT_EQ(gpMASProtocol, mas_.get());
  }
  std::unique_ptr<Peer> client = ConnectAndAck();
  ASSERT_TRUE(WaitUntil([&] { return mas_->GetMASConnectStatus(); }));
  mas_->StopService();
  EXPECT_FALSE(mas_->GetMASConnectStatus());
  EXPECT_TRUE(client->AwaitClose());
  mas_.reset();
  EXPECT_EQ(gpMASProtocol, nullptr);
}

}  // namespace
