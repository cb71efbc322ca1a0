// CInput: the arithmetic of each message with a recording injector, the
// layout map and Ctrl+Alt+Del on a real Xvfb.
#include <gtest/gtest.h>

#include <memory>

#include "ctrlagent/input.h"
#include "tests/support/input/input_test_support.h"
#include "tests/support/x_events/x_event_recorder.h"

namespace cv::ctrlagent {
namespace {

using XEnvironment = test::XDisplayEnvironment;
// Registers the Xvfb environment once for the whole binary; SetUp asserts that it started.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

int g_exit_code = 0;
// Stores the code instead of ending the process, so tests can check QUIT.
void RecordExit(int code) { g_exit_code = code; }

// Packs a viewer position as lparam, with x in the low half and y in the high half.
uint32_t Pos(uint32_t x, uint32_t y) { return y << 16 | x; }
using CallList = std::vector<std::string>;

class CInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(XEnvironment::xvfb->started()) << XEnvironment::xvfb->error();
    // The US layout fixes the scan codes the character tests expect, such as 30 for 'a'.
    ASSERT_TRUE(test::SetKeyboardLayout(XEnvironment::xvfb->display(), "us"));
    auto layouts = platform::KeyboardLayouts::Open();
    ASSERT_TRUE(layouts.ok());
    layouts_ = std::move(*layouts);
    // The recording injector is not owned by CInput; the real layouts let the map be built from
    // the display.
    input_ = std::make_unique<CInput>(&injector_, layouts_.get(), RecordExit);
    input_->logger().AddLogger<test::CapturingLogger>("");
    g_exit_code = 0;
    // Empties records left over from earlier tests so each test counts only its own.
    test::CapturingLogger::Take();
  }
  void Send(uint32_t type, uint32_t wparam = 0, uint32_t lparam = 0) {
    input_->SendInputMessage(ControlMessage{type, wparam, lparam});
  }
  CallList Calls() const { return injector_.Whats(); }

  test::RecordingInjector injector_;
  std::unique_ptr<platform::KeyboardLayouts> layouts_;
  std::unique_ptr<CInput> input_;
};

TEST_F(CInputTest, KeyCodeTableEntriesInUse) {
  EXPECT_EQ(KeyCodeTable[kKeypadMinus].virtual_key, 0x6D);
  EXPECT_EQ(KeyCodeTable[kKeypadMinus].scan_code, 0x4A);
  EXPECT_EQ(KeyCodeTable[kKeypadPlus].virtual_key, 0x6B);
  EXPECT_EQ(KeyCodeTable[kKeypadPlus].scan_code, 0x4E);
  EXPECT_EQ(KeyCodeTable[kLeftCtrl].virtual_key, 0xA2);
  EXPECT_EQ(KeyCodeTable[kLeftCtrl].scan_code, 0x1D);
  EXPECT_EQ(KeyCodeTable[1].virtual_key, 'A');
  EXPECT_EQ(KeyCodeTable[kKeyCodeCount - 1].virtual_key, 0x5C);
}

TEST_F(CInputTest, PointerMovesShiftThePointerByTheViewersMove) {
  injector_.pointer = {500, 400};
  Send(CONTROL_MSG_LBUTTONUP, 0, Pos(100, 100));  // sets the last viewer position
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(110, 95));   // target (510, 395)
  // The delta (+10, -5) from the last viewer position is added to the pointer (500, 400), and the
  // target (510, 395) is scaled to 65535 over 1024 x 768.
  EXPECT_EQ(Calls(), (CallList{"button L up", "move " + std::to_string(510 * 65535 / 1024) + " " +
                                                  std::to_string(395 * 65535 / 768)}));
}

TEST_F(CInputTest, AMoveOfNothingKeepsThePointerOnALargerDesktop) {
  // A 1920 x 1080 desktop behind a 1024 x 768 picture: the target is scaled
  // by the desktop, so the pointer stays at (1500, 900).
  injector_.desktop = {1920, 1080};
  injector_.pointer = {1500, 900};
  input_->SetPictureSize(1024, 768);
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(512, 384));
  EXPECT_EQ(Calls(),
            (CallList{"move " + std::to_string(1500 * 65535 / 1920) + " " + std::to_string(900 * 65535 / 1080)}));
}

TEST_F(CInputTest, TargetsOffTheDesktopStayAtItsEdge) {
  injector_.pointer = {5, 1000};
  injector_.desktop = {1024, 1024};
  // x: 5 + (0 - 512) = -507, clamped to 0; y: 1000 + (1000 - 384) = 1616, past 1024 so clamped to
  // 65535.
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(0, 1000));  // dx -512, dy +616
  EXPECT_EQ(Calls(), (CallList{"move 0 65535"}));
}

TEST_F(CInputTest, RelativeMovesFollowTheAcceleration) {
  struct Case {
    int16_t dx, dy;
    std::string expected;
  };
  const Case cases[] = {
      {3, -2, "rel 6 -6"}, {1, -1, "rel 1 -1"}, {0, 4, "rel 0 20"}, {10, -10, "rel 50 -50"}, {2, 3, "rel 6 6"},
  };
  for (const Case& c : cases) {
    injector_.calls.clear();
    Send(CONTROL_MSG_RELATIVEMOVE, 0, static_cast<uint16_t>(c.dy) << 16 | static_cast<uint16_t>(c.dx));
    EXPECT_EQ(Calls(), CallList{c.expected}) << c.dx << "," << c.dy;
  }
  Send(CONTROL_MSG_MOUSEACCEL, 0, 0xABCD0000u | 0);  // acceleration 0
  injector_.calls.clear();
  Send(CONTROL_MSG_RELATIVEMOVE, 0, Pos(10, 2));
  EXPECT_EQ(Calls(), CallList{"rel 10 2"});
  Send(CONTROL_MSG_MOUSEACCEL, 0, 0xFFFF);  // the largest: no overflow
  injector_.calls.clear();
  // 0x7FFF * 65536 = 2147418112, and -32768 * 65536 is exactly INT32_MIN, so both fit without
  // saturating.
  Send(CONTROL_MSG_RELATIVEMOVE, 0, static_cast<uint32_t>(0x8000) << 16 | 0x7FFF);
  EXPECT_EQ(Calls(), CallList{"rel 2147418112 -2147483648"});
  EXPECT_EQ(input_->acceleration(), 0xFFFF);
}

TEST_F(CInputTest, ZoomSendsCtrlKeypadKeysPastTwentyPercent) {
  for (uint32_t zoom : {100u, 130u, 125u, 90u}) Send(CONTROL_MSG_ZOOM, zoom);
  EXPECT_EQ(Calls(), (CallList{"key 162 29 down", "key 107 78 down", "key 107 78 up", "key 162 29 up",
                               "key 162 29 down", "key 109 74 down", "key 109 74 up", "key 162 29 up"}));
  EXPECT_EQ(input_->zoom_level(), 90u);
  injector_.calls.clear();
  // 150 is 60 above the level of 90, so a plus is sent and then cleared; 100 resets the level.
  Send(CONTROL_MSG_ZOOM, 150);
  injector_.calls.clear();
  Send(CONTROL_MSG_ZOOM, 100);  // back to 100: the level is reset, no key
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(input_->zoom_level(), 100u);
  // 0 is 100 below the level, so a minus is sent and the level becomes 0; 0xFFFFFFFF is then far
  // above 0 and becomes the level.
  Send(CONTROL_MSG_ZOOM, 0);
  Send(CONTROL_MSG_ZOOM, 0xFFFFFFFF);
  EXPECT_EQ(input_->zoom_level(), 0xFFFFFFFFu);
}

TEST_F(CInputTest, WheelUsesTheFactorOnLparam) {
  // wparam is ignored. A vertical 2 gives wheel -12 and the horizontal half is 0.
  Send(CONTROL_MSG_WHEELMOVE, 0x7FFF7FFF, 0x00020000);
  Send(CONTROL_MSG_WHEELMOVE, 0, 0xFFFF0003);  // vertical -1, horizontal 3
  EXPECT_EQ(Calls(), (CallList{"wheel -12", "hwheel 0", "wheel 6", "hwheel 18"}));
  const auto records = test::CapturingLogger::Take();
  // One debug record for each wheel message.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("(CInput::SendInputMessage) CONTROL_MSG_WHEELMOVE"), std::string::npos);
}

TEST_F(CInputTest, ClicksAndButtons) {
  Send(CONTROL_MSG_LBUTTONCLICK);
  Send(CONTROL_MSG_RBUTTONCLICK);
  Send(CONTROL_MSG_LBUTTONDBLCLK, 0, Pos(1, 1));
  Send(CONTROL_MSG_RBUTTONDOWN, 0, Pos(7, 8));
  Send(CONTROL_MSG_RBUTTONUP, 0, Pos(7, 8));
  EXPECT_EQ(Calls(), (CallList{"button L down", "button L up", "button R down", "button R up", "button L down",
                               "button L up", "button L down", "button L up", "button R down", "button R up"}));
  // The double click's two clicks are 100 ms apart.
  EXPECT_GE(injector_.calls[6].when - injector_.calls[5].when, std::chrono::milliseconds(100));
}

TEST_F(CInputTest, KeysByVirtualKey) {
  // Scan code 0x1C in bits 16-23 and bit 24 set give "key 13 28 ext".
  Send(CONTROL_MSG_KEYDOWN, 0x0D, 0x1C << 16 | 0x1000000);
  Send(CONTROL_MSG_KEYUP, 0x0D, 0x1C << 16 | 0x1000000);
  EXPECT_EQ(Calls(), (CallList{"key 13 28 ext down", "key 13 28 ext up"}));
}

TEST_F(CInputTest, CharactersThroughTheLayoutOrAsText) {
  input_->SetUnicode(1);
  Send(CONTROL_MSG_UNICODE, 0, 'a');
  // The euro sign has no key on the US layout, so it is typed as text.
  Send(CONTROL_MSG_UNICODE, 0, 0x20AC);
  input_->SetUnicode(0);
  Send(CONTROL_MSG_UNICODE, 0, 'a');
  EXPECT_EQ(Calls(),
            (CallList{"scan 30 down", "scan 30 up", "char 8364 down", "char 8364 up", "char 97 down", "char 97 up"}));
  EXPECT_GE(injector_.calls[1].when - injector_.calls[0].when, std::chrono::milliseconds(100));
  EXPECT_EQ(input_->u2s_map().at(u"-"), 0x4A);
  const auto records = test::CapturingLogger::Take();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const std::string& r) {
    return r.find("(CInput::CreateU2SMapping) Kbd Input Change to:") != std::string::npos;
  }));
}

TEST_F(CInputTest, LayoutChangeRebuildsTheMapAtTheNextCharacter) {
  input_->SetUnicode(1);
  Send(CONTROL_MSG_UNICODE, 0, 'z');
  ASSERT_TRUE(test::SetKeyboardLayout(XEnvironment::xvfb->display(), "de"));
  Send(CONTROL_MSG_UNICODE, 0, 'z');
  // After the switch the layout in use differs, so the second 'z' rebuilds the map and gets a
  // different scan code.
  EXPECT_EQ(Calls(), (CallList{"scan 44 down", "scan 44 up", "scan 21 down", "scan 21 up"}));
}

TEST_F(CInputTest, QuitAndIgnoredTypes) {
  for (uint32_t type : {0u, 3u, 14u, 33u, 65u, 80u, 81u, 137u, 139u, 255u, 257u, 1280u, 4095u, 4097u, 0x80000000u}) {
    // None of these types is handled, so each falls to a default and nothing is injected.
    Send(type, 1, 1);
  }
  // lparam 0 is not the Ctrl+Alt+Del request, so nothing happens.
  Send(CONTROL_MSG_CTRLALTDEL, 0, 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(g_exit_code, 0);
  Send(CONTROL_MSG_QUIT);
  EXPECT_EQ(g_exit_code, 10);
}

TEST_F(CInputTest, CtrlAltDelReachesTheDisplay) {
  test::XEventRecorder recorder(XEnvironment::xvfb->display());
  ASSERT_TRUE(recorder.ok());
  // Goes through SasTrigger on the display rather than the recording injector, so the presses are
  // read back from the X server.
  Send(CONTROL_MSG_CTRLALTDEL, 0, 1);
  auto presses = recorder.WaitForType(test::RecordedEvent::Type::kKeyPress, 3);
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].keysym, 0xFFE3u);
  EXPECT_EQ(presses[1].keysym, 0xFFE9u);
  EXPECT_EQ(presses[2].keysym, 0xFFFFu);
}

TEST(CInputWithoutDisplay, NonInputMessagesStillWork) {
  CInput input(nullptr, nullptr, RecordExit);
  g_exit_code = 0;
  // With no injector these return at the injector check without crashing; acceleration and QUIT
  // are handled before that check.
  for (uint32_t type : {1u, 10u, 11u, 12u, 32u, 64u, 138u}) input.SendInputMessage(ControlMessage{type, 1, 1});
  input.SendInputMessage(ControlMessage{CONTROL_MSG_MOUSEACCEL, 0, 9});
  EXPECT_EQ(input.acceleration(), 9);
  input.SendInputMessage(ControlMessage{CONTROL_MSG_QUIT, 0, 0});
  EXPECT_EQ(g_exit_code, 10);
}

}  // namespace
}  // namespace cv::ctrlagent
