// vidpump itself under Xvfb: a fake deskhost takes both links and sends the
// viewer's control messages; an X client sees what reaches the display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "tests/support/input/input_test_support.h"
#include "tests/support/x_events/x_event_recorder.h"
#include "tests/support/fake_links/fake_links.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"

namespace cv {
namespace {

using test::RecordedEvent;
using Type = RecordedEvent::Type;

constexpr int kWidth = 1024, kHeight = 768;

uint32_t Pos(uint32_t x, uint32_t y) { return y << 16 | x; }

class ControlE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::XvfbOptions options;
    options.width = kWidth;
    options.height = kHeight;
    xvfb_ = std::make_unique<test::XvfbServer>(options);
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
    env_.Set("DISPLAY", xvfb_->display());
    ASSERT_TRUE(test::SetKeyboardLayout(xvfb_->display(), "us"));
    recorder_ = std::make_unique<test::XEventRecorder>(xvfb_->display());
    ASSERT_TRUE(recorder_->ok());
    ASSERT_TRUE(host_.listening()) << host_.error();
  }

  // vidpump for a 1024 x 768 client with the given optional features.
  void Start(uint32_t features) {
    // The buffer holds the two words as "0x%08x,0x%08x": 2 × 10 characters plus a comma and the
    // terminator is 22 bytes, well inside 32. The second word is always zero here.
    char words[32];
    std::snprintf(words, sizeof(words), "0x%08x,0x%08x", features, 0u);
    const std::string bin = test::BinPath("vidpump");
    // The child runs with the directory of the vidpump binary as its working directory; the cut is
    // at the last '/' of the path from BinPath.
    auto child = platform::ChildProcess::Spawn(
        "vidpump", {"-p", std::to_string(host_.port()), "-r", "1024,768", "-c", words}, bin.substr(0, bin.rfind('/')));
    ASSERT_TRUE(child.ok()) << child.error();
    vidpump_ = std::move(*child);
    // Waits up to 15 s for vidpump to open both links to the fake host; until then SendControl has
    // no control link to write to.
    ASSERT_TRUE(host_.AcceptLinks(15000));
  }

  void Send(uint32_t type, uint32_t wparam = 0, uint32_t lparam = 0) {
    ASSERT_TRUE(host_.SendControl(type, wparam, lparam));
  }

  // Members are destroyed in reverse order, so vidpump_ goes first and xvfb_ and env_ last.
  test::TempEnv env_;
  std::unique_ptr<test::XvfbServer> xvfb_;
  std::unique_ptr<test::XEventRecorder> recorder_;
  test::FakeVideoHost host_;
  platform::ChildProcess vidpump_;
};

TEST_F(ControlE2eTest, ViewerInputReachesTheDisplay) {
  ASSERT_NO_FATAL_FAILURE(Start(0x4));
  // The client size equals the Xvfb screen, so a viewer position lands on the same display pixel.
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(100, 200));
  ASSERT_TRUE(recorder_->WaitFor([](const auto& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const RecordedEvent& e) { return e.type == Type::kMotion && e.x == 100 && e.y == 200; });
  })) << "the pointer reached the position the viewer saw";

  Send(CONTROL_MSG_LBUTTONDOWN, 0, Pos(300, 400));
  Send(CONTROL_MSG_LBUTTONUP, 0, Pos(300, 400));
  Send(CONTROL_MSG_RBUTTONDOWN, 0, Pos(310, 410));
  Send(CONTROL_MSG_RBUTTONUP, 0, Pos(310, 410));
  // The wheel amount is the signed high word of wparam: 0xFFC4 is -60. Scaled by -2 it becomes
  // 120, which X reports as button 4.
  Send(CONTROL_MSG_WHEELMOVE, 0xFFC4u << 16);  // -60 * -2 = one notch forward
  // The three presses arrive in order: left as 1 at (300, 400), right as 3 at (310, 410), then the
  // wheel as 4.
  auto buttons = recorder_->WaitForType(Type::kButtonPress, 3);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].button, 1u);
  EXPECT_EQ(buttons[0].x, 300);
  EXPECT_EQ(buttons[0].y, 400);
  EXPECT_EQ(buttons[1].button, 3u);
  EXPECT_EQ(buttons[1].x, 310);
  EXPECT_EQ(buttons[2].button, 4u);

  // A key by virtual key, then characters: 'a' through its scan code (the
  // layout map), U+20AC as text, then Ctrl+Alt+Del.
  Send(CONTROL_MSG_KEYDOWN, 0x42, 0x30 << 16);
  // Under the "us" layout, virtual key 0x42 with scan code 0x30 types 'b'.
  Send(CONTROL_MSG_KEYUP, 0x42, 0x30 << 16);
  Send(CONTROL_MSG_UNICODE, 0, 'a');
  Send(CONTROL_MSG_UNICODE, 0, 0x20AC);
  Send(CONTROL_MSG_CTRLALTDEL, 0, 1);
  // Six presses are expected: 'b', 'a', U+20AC, then Control, Alt and Delete. The 10 s limit
  // leaves room for each character being held before its release.
  auto keys = recorder_->WaitForType(Type::kKeyPress, 6, 10000);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].character, uint32_t{'b'});
  EXPECT_EQ(keys[1].character, uint32_t{'a'});
  EXPECT_EQ(keys[2].character, 0x20ACu);
  EXPECT_EQ(keys[3].keysym, 0xFFE3u);  // Control_L
  EXPECT_EQ(keys[4].keysym, 0xFFE9u);  // Alt_L
  EXPECT_EQ(keys[5].keysym, 0xFFFFu);  // Delete
  // As many releases as presses, so no key is left down.
  EXPECT_EQ(recorder_->WaitForType(Type::kKeyRelease, 6).size(), 6u);

  // A quit message ends vidpump with exit code 10.
  Send(CONTROL_MSG_QUIT);
  EXPECT_EQ(vidpump_.Wait(10000), std::optional<int>(10));
}

TEST_F(ControlE2eTest, BadMessagesAreSkippedAndRecordsStayAligned) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  // Frame acks, heartbeats and an unknown type touch no input; later records are only read
  // correctly if each of these is consumed whole.
  Send(CONTROL_MSG_FRAMEACK, 0x12340000, 0);
  Send(CONTROL_MSG_HEARTBEAT);
  Send(0xDEADBEEF, 0xFFFFFFFF, 0xFFFFFFFF);
  // x 2000 is beyond the 1024-wide picture. The check below also rules out the move being clamped
  // to the last column.
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(2000, 100));  // off the picture: dropped
  Send(CONTROL_MSG_UNICODE, 0, 0x0001);            // nothing types it
  Send(CONTROL_MSG_UNICODE, 0, 0xDC00);            // half a pair
  // Sent in two pieces: the record is read whole all the same.
  const uint8_t move[12] = {10, 0, 0, 0, 0, 0, 0, 0, 55, 0, 66, 0};
  // The record is three little-endian 32-bit words: type 10 (a pointer move), wparam 0, and an
  // lparam with x 55 in the low half and y 66 in the high half. Splitting it at byte 5, with a
  // pause between the pieces, forces vidpump to join two reads.
  ASSERT_TRUE(host_.SendControlBytes(move, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(host_.SendControlBytes(move + 5, 7));
  ASSERT_TRUE(recorder_->WaitFor([](const auto& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const RecordedEvent& e) { return e.type == Type::kMotion && e.x == 55 && e.y == 66; });
  }));
  // Neither U+0001 nor the lone surrogate may have produced a key press.
  for (const auto& e : recorder_->Events()) {
    EXPECT_NE(e.type, Type::kKeyPress);
    EXPECT_FALSE(e.type == Type::kMotion && e.x == kWidth - 1) << "the off-picture move";
  }
  EXPECT_FALSE(vidpump_.Poll().has_value()) << "still running";
  Send(CONTROL_MSG_QUIT);
  EXPECT_EQ(vidpump_.Wait(10000), std::optional<int>(10));
}

TEST_F(ControlE2eTest, EndedWhileTypingLeavesNoKeyHeldOrBound) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  // Each U+20AC holds a spare key code for 100 ms, one after the other: the
  // end comes while one is held.
  for (int i = 0; i < 30; ++i) Send(CONTROL_MSG_UNICODE, 0, 0x20AC);
  // Waits for the first of the 30 characters to be typed. The 350 ms sleep then lands the end
  // partway through later 100 ms holds.
  ASSERT_EQ(recorder_->WaitForType(Type::kKeyPress, 1, 10000).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  // Terminate is expected to report 2.
  EXPECT_EQ(vidpump_.Terminate(5000), 2);
  // The recorded presses go to the shared helper, which checks them against the spare key code.
  auto presses = recorder_->WaitForType(Type::kKeyPress, 1);
  ASSERT_NO_FATAL_FAILURE(test::ExpectSpareKeyCodeGivenBack(*recorder_, presses));
}

TEST_F(ControlE2eTest, ClosedControlLinkEndsWithMinusTwo) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  // This is six of a record's twelve bytes: the type word 10 and half of wparam. The link then
  // closes mid-record.
  const uint8_t half[6] = {10, 0, 0, 0, 0, 0};
  ASSERT_TRUE(host_.SendControlBytes(half, sizeof(half)));
  host_.CloseControl();
  // An exit code of -2, cut to its low 8 bits, is 254.
  EXPECT_EQ(vidpump_.Wait(15000), std::optional<int>(254));
}

}  // namespace
}  // namespace cv
