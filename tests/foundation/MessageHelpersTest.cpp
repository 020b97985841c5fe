#include "foundation/MessageHelpers.h"

#include <memory>

#include <gtest/gtest.h>

#include "foundation/ProcessRole.h"
#include "platform/Sinks.h"
#include "tests/support/ProcessRoleGuard.h"
#include "tests/support/WaitUntil.h"

namespace {

// Box threads may still be returning from the sink when a test ends, so the
// sink lives for the whole process.
platform::CaptureSink& Sink() {
  static platform::CaptureSink* sink = new platform::CaptureSink;
  return *sink;
}

class MessageHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageSink(&Sink());
    platform::SetServiceTextSink(&Sink());
    boxesBefore_ = Sink().Messages().size();
    textsBefore_ = Sink().ServiceTexts().size();
  }
  void TearDown() override {
    platform::SetMessageSink(nullptr);
    platform::SetServiceTextSink(nullptr);
  }

  std::vector<platform::CaptureSink::Message> NewBoxes() const {
    auto all = Sink().Messages();
    return {all.begin() + static_cast<long>(boxesBefore_), all.end()};
  }
  std::vector<std::string> NewTexts() const {
    auto all = Sink().ServiceTexts();
    return {all.begin() + static_cast<long>(textsBefore_), all.end()};
  }
  // Waits (bounded) until `count` new boxes arrived from box threads.
  std::vector<platform::CaptureSink::Message> AwaitBoxes(std::size_t count) const {
    testsupport::WaitUntil([&] { return NewBoxes().size() >= count; });
    return NewBoxes();
  }

  testsupport::ProcessRoleGuard role_;
  std::size_t boxesBefore_ = 0, textsBefore_ = 0;
};

}  // namespace

TEST_F(MessageHelpersTest, ServiceTextsAreCutAndFormatted) {
  RunMode = 0;
  DisplayMessage("Caption", "Text");
  DisplayMessage(std::string(50, 'c').c_str(), std::string(100, 't').c_str());
  DisplayMessage(nullptr, "x");
  DisplayMessage("Bad", "line\r\nbreak");
  DisplayMessageW(u"Wide", u"Text");
  // 40 two-byte captions characters and 70 two-byte text characters would be
  // 222 bytes: the whole is cut to 127 bytes between characters.
  DisplayTimedMessageW(std::u16string(45, u'\u00e9').c_str(),
                       std::u16string(80, u'\u00e8').c_str());
  DisplayTimedMessageW(nullptr, nullptr);

  const auto texts = NewTexts();
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[0], "Caption: Text");
  EXPECT_EQ(texts[1], std::string(40, 'c') + ": " + std::string(70, 't'));
  EXPECT_EQ(texts[2], "(null): x");
  EXPECT_EQ(texts[3], "Bad: line??break");
  EXPECT_EQ(texts[4], "Wide: Text");
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "\xC3\xA9";
  expected += ": ";
  for (int i = 0; i < 22; ++i) expected += "\xC3\xA8";
  EXPECT_EQ(texts[5], expected);
  EXPECT_EQ(texts[5].size(), 126u);
  EXPECT_EQ(texts[6], "(null): (null)");
  EXPECT_TRUE(NewBoxes().empty());
}

TEST_F(MessageHelpersTest, ServiceWithoutSinkSendsNothing) {
  RunMode = 0;
  platform::SetServiceTextSink(nullptr);
  DisplayMessage("Caption", "Text");
  EXPECT_TRUE(NewTexts().empty());
}

TEST_F(MessageHelpersTest, DesktopBoxes) {
  RunMode = 2;
  DisplayMessage("Caption", "Text");
  DisplayMessageW(u"Wide \u00e9", u"Body");
  auto boxes = NewBoxes();
  ASSERT_EQ(boxes.size(), 2u);  // blocking boxes arrive before the call returns
  EXPECT_EQ(boxes[0].caption, "Caption");
  EXPECT_EQ(boxes[0].text, "Text");
  EXPECT_EQ(boxes[0].boxType, kMbOk);
  EXPECT_EQ(boxes[0].autoCloseSeconds, 0);
  EXPECT_EQ(boxes[1].caption, "Wide \xC3\xA9");

  DisplayTimedMessageW(u"Timed", u"Closes itself");
  boxes = AwaitBoxes(3);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].caption, "Timed");
  EXPECT_EQ(boxes[2].autoCloseSeconds, kTimedMessageSeconds);
  EXPECT_TRUE(NewTexts().empty());
}

TEST_F(MessageHelpersTest, MsgBoxDefaultsAndCuts) {
  RunMode = 2;
  MsgBox().Show(nullptr, nullptr, 0x30, 0);
  auto boxes = AwaitBoxes(1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "ZarnPC");
  EXPECT_EQ(boxes[0].text, "Unknown Error");
  EXPECT_EQ(boxes[0].boxType, 0x30);
  EXPECT_EQ(boxes[0].autoCloseSeconds, 0);  // stays until the user closes it

  MsgBox().Show(std::u16string(60, u'c').c_str(), std::u16string(300, u't').c_str(), 0, -5);
  boxes = AwaitBoxes(2);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, std::string(49, 'c'));
  EXPECT_EQ(boxes[1].text, std::string(255, 't'));
  EXPECT_EQ(boxes[1].autoCloseSeconds, 0);
}

// A box's thread is over when Show returns: the sink has the box, and a sink
// freed right after is never touched again.
TEST_F(MessageHelpersTest, MsgBoxIsDoneWithTheSinkWhenItReturns) {
  RunMode = 2;
  auto local = std::make_unique<platform::CaptureSink>();
  platform::SetMessageSink(local.get());
  MsgBox().Show(u"Local", u"Box", 0, 0);
  platform::SetMessageSink(nullptr);
  const auto boxes = local->Messages();
  local.reset();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Local");
}
