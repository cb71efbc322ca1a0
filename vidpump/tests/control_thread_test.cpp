// ControlThread's handling of each message, with a recording injector for
// the exact numbers and a real Xvfb for Ctrl+Alt+Del and the layout map.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/support/x_events/x_event_recorder.h"
#include "vidpump/control_thread.h"
#include "tests/support/input/input_test_support.h"
#include "vidpump/keyboard_layout.h"
#include "vidpump/vidpump_log.h"

namespace cv::vidpump {
namespace {

using test::RecordedEvent;

using XEnvironment = test::XDisplayEnvironment;
// Registered during static initialisation, so gtest sets up the shared Xvfb before any test runs;
// gtest owns the environment object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

int g_exit_code = 0;
// This is the exit function handed to ControlHandler. It only stores the code, so a quit message
// leaves the test process running and g_exit_code readable.
void RecordExit(int code) { g_exit_code = code; }

// Packs x into the low 16 bits and y into the high 16 bits, as lparam carries them: Pos(3, 4) is 4
// << 16 | 3 = 262147.
uint32_t Pos(uint32_t x, uint32_t y) { return y << 16 | x; }

// vidpump's log, kept whole for the tests that read it.
void CaptureLog() {
  // The function-local static runs AddLogger once, on first use, so repeated SetUp calls do not
  // stack capturing loggers.
  static const bool added = (Logger().AddLogger<test::CapturingLogger>(""), true);
  (void)added;
}

// Each test gets a fresh state: a 1024 × 768 client whose picture fills it, one primary monitor at
// the origin, and a handler writing to the recording injector.
class ControlHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(XEnvironment::xvfb->started()) << XEnvironment::xvfb->error();
    CaptureLog();
    state_ = std::make_unique<VidpumpState>();
    SetClient(1024, 768, 1024, 768);
    state_->Monitors.Add(kMonitorInfoPrimary, 0, 0, 1024, 768);
    handler_ = std::make_unique<ControlHandler>(*state_, &injector_, map_, RecordExit);
    // The exit code is reset and the log drained so that each test reads only its own records.
    g_exit_code = 0;
    test::CapturingLogger::Take();
  }

  // FitSize is the size of the scaled picture inside the client; any leftover width or height
  // becomes equal bars on both sides.
  void SetClient(int cw, int ch, int fw, int fh) {
    state_->ClientWidth = cw;
    state_->ClientHeight = ch;
    state_->FitSize = PackSize(fw, fh);
  }

  void Send(uint32_t type, uint32_t wparam = 0, uint32_t lparam = 0) {
    handler_->Handle(ControlMessage{type, wparam, lparam});
  }

  std::vector<std::string> Calls() { return injector_.Whats(); }

  std::unique_ptr<VidpumpState> state_;
  test::RecordingInjector injector_;
  U2SMap map_;
  std::unique_ptr<ControlHandler> handler_;
};

using CallList = std::vector<std::string>;

// Picture positions map onto 0..65535 with truncation: 512 × 65535 / 1024 = 32767.5 gives 32767,
// and 1024 gives 65535.
TEST_F(ControlHandlerTest, MovesMapThePictureOntoTheMonitor) {
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(512, 384));
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(1024, 768));  // the picture's far edge is still in it
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(0, 0));
  EXPECT_EQ(Calls(), (CallList{"move 32767 32767", "move 65535 65535", "move 0 0"}));
}

// The state and handler are rebuilt because the monitor list must hold only the 1280 × 1024
// monitor.
TEST_F(ControlHandlerTest, BarsAroundTheFittedPictureAreNotOnTheScreen) {
  // A 1280 x 1024 monitor in a 1024 x 768 client: 960 x 768, bars of 32.
  state_ = std::make_unique<VidpumpState>();
  state_->Monitors.Add(kMonitorInfoPrimary, 0, 0, 1280, 1024);
  SetClient(1024, 768, 960, 768);
  handler_ = std::make_unique<ControlHandler>(*state_, &injector_, map_, RecordExit);
  // With a bar of 32, picture x 10 lies left of the picture and 1000 − 32 = 968 lies past its 960
  // width. Each of the four messages is dropped with one "is out of region" record.
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(10, 100));    // left bar
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(1000, 100));  // right bar: 968 > 960
  Send(CONTROL_MSG_LBUTTONDOWN, 0, Pos(5, 5));
  Send(CONTROL_MSG_LBUTTONUP, 0, Pos(5, 5));
  EXPECT_TRUE(Calls().empty());
  const auto records = test::CapturingLogger::Take();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const std::string& r) { return r.find("is out of region") != std::string::npos; }),
            4);
  // Client x 32 is picture x 0. 992 = 32 + 960 with y 768 is the far corner, which maps to 65535.
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(32, 0));     // the monitor's left edge
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(992, 768));  // and its far corner
  EXPECT_EQ(Calls(), (CallList{"move 0 0", "move 65535 65535"}));
}

TEST_F(ControlHandlerTest, LetterboxTopAndBottom) {
  // 1920 x 1080 into 1024 x 768: 1024 x 576 with bars of 96 above and below.
  SetClient(1024, 768, 1024, 576);
  // The bars are (768 − 576) / 2 = 96, so y 50 is in the top bar and dropped; (512, 384) is the
  // picture's centre.
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(100, 50));
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(512, 96 + 288));
  EXPECT_EQ(Calls(), (CallList{"move 32767 32767"}));
}

TEST_F(ControlHandlerTest, SecondMonitorUsesItsFactors) {
  state_ = std::make_unique<VidpumpState>();
  state_->Monitors.Add(kMonitorInfoPrimary, 0, 0, 1024, 768);
  state_->Monitors.Add(0, 1024, 0, 2048, 768);
  state_->Monitors.SelectNext();
  SetClient(1024, 768, 1024, 768);
  handler_ = std::make_unique<ControlHandler>(*state_, &injector_, map_, RecordExit);
  // The selected monitor begins at desktop x 1024, and the desktop here spans 2048, so the picture
  // origin maps to 1024 × 65535 / 2048, which is 32767 after truncation, and y 0.
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(0, 0));
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(1024, 768));
  EXPECT_EQ(Calls(), (CallList{"move 32767 0", "move 65535 65535"}));
}

TEST_F(ControlHandlerTest, EmptyPictureDropsEveryPosition) {
  // A fit of 0 × 0 leaves no picture, so no position can fall inside it.
  SetClient(1024, 768, 0, 0);
  Send(CONTROL_MSG_MOUSEMOVE, 0, Pos(0, 0));
  Send(CONTROL_MSG_RBUTTONDOWN, 0, Pos(0, 0));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ControlHandlerTest, ButtonsAndDoubleClicks) {
  Send(CONTROL_MSG_LBUTTONDOWN, 0, Pos(512, 384));
  Send(CONTROL_MSG_LBUTTONUP, 0, Pos(600, 400));
  Send(CONTROL_MSG_RBUTTONDOWN, 0, Pos(0, 0));
  Send(CONTROL_MSG_RBUTTONUP, 0, Pos(0, 0));
  Send(CONTROL_MSG_LBUTTONDBLCLK, 0, Pos(10, 10));
  Send(CONTROL_MSG_RBUTTONDBLCLK, 0, Pos(10, 10));
  // Only a button press moves the pointer first; the release at (600, 400) adds no move. Double
  // clicks produce no calls.
  EXPECT_EQ(Calls(),
            (CallList{"move 32767 32767", "button L down", "button L up", "move 0 0", "button R down", "button R up"}));
}

TEST_F(ControlHandlerTest, WheelSendsBothAxesEveryTime) {
  // wparam carries vertical in its high word and horizontal in its low word, each signed and
  // scaled by -2: 3 → -6 and -1 → 2; then -2 → 4, and the zero horizontal is still sent.
  Send(CONTROL_MSG_WHEELMOVE, 3u << 16 | 0xFFFF);  // vertical 3, horizontal -1
  Send(CONTROL_MSG_WHEELMOVE, 0xFFFEu << 16);      // vertical -2, horizontal 0
  EXPECT_EQ(Calls(), (CallList{"wheel -6", "hwheel 2", "wheel 4", "hwheel 0"}));
}

TEST_F(ControlHandlerTest, KeysByVirtualKeyAndScanCode) {
  Send(CONTROL_MSG_KEYDOWN, 0x41, 0x1E << 16);
  // Only wparam's low word counts: 0x2E is 46. The scan code is lparam bits 16..23, 0x53 = 83. Bit
  // 24 (part of 0x0153 << 16) gives "ext". The repeat count in the low word is ignored.
  Send(CONTROL_MSG_KEYUP, 0x1234002E, 0x0153u << 16 | 0x1000000 | 0x1);  // high word and repeat bits ignored
  EXPECT_EQ(Calls(), (CallList{"key 65 30 down", "key 46 83 ext up"}));
}

TEST_F(ControlHandlerTest, CharactersThroughTheMapOrAsText) {
  state_->UnicodeKeys = true;
  map_.Replace({{u"a", 0x1E}, {u"-", 0x4A}});
  Send(CONTROL_MSG_UNICODE, 0, 'a');
  Send(CONTROL_MSG_UNICODE, 0, 'A');  // not in the map: as text
  // The high word 0xABCD is dropped, leaving 0x20AC = 8364, sent as text because it is not in the
  // map.
  Send(CONTROL_MSG_UNICODE, 0, 0xABCD0000u | 0x20AC);
  state_->UnicodeKeys = false;
  Send(CONTROL_MSG_UNICODE, 0, 'a');  // the map only counts when asked for
  EXPECT_EQ(Calls(), (CallList{"scan 30 down", "scan 30 up", "char 65 down", "char 65 up", "char 8364 down",
                               "char 8364 up", "char 97 down", "char 97 up"}));
  // Calls are taken in down/up pairs; each release must come at least kCharacterHoldMs after its
  // press.
  for (size_t i = 0; i + 1 < injector_.calls.size(); i += 2) {
    EXPECT_GE(injector_.calls[i + 1].when - injector_.calls[i].when, std::chrono::milliseconds(kCharacterHoldMs));
  }
}

TEST_F(ControlHandlerTest, FrameRateStaysWithinItsBounds) {
  struct Case {
    uint16_t before;
    uint32_t type;
    uint16_t after;
  };
  // FPSUP raises only below 20, and FPSDOWN lowers only above 2. A rate already outside that range
  // is left as it is (30 up stays 30, 0 down stays 0). A "change FPS" record with the resulting
  // rate is written even when nothing changed.
  const Case cases[] = {
      {15, CONTROL_MSG_FPSUP, 16},   {20, CONTROL_MSG_FPSUP, 20}, {30, CONTROL_MSG_FPSUP, 30},
      {30, CONTROL_MSG_FPSDOWN, 29}, {2, CONTROL_MSG_FPSDOWN, 2}, {3, CONTROL_MSG_FPSDOWN, 2},
      {0, CONTROL_MSG_FPSDOWN, 0},   {19, CONTROL_MSG_FPSUP, 20},
  };
  for (const Case& c : cases) {
    state_->FrameRate = c.before;
    test::CapturingLogger::Take();
    Send(c.type);
    EXPECT_EQ(state_->FrameRate.load(), c.after) << c.before;
    const auto records = test::CapturingLogger::Take();
    const std::string expected = "(ControlThread) change FPS to " + std::to_string(c.after);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const std::string& r) {
      return r.find(expected) != std::string::npos;
    })) << c.before;
  }
}

TEST_F(ControlHandlerTest, QuitEndsTheProgramWithTen) {
  Send(CONTROL_MSG_QUIT);
  EXPECT_EQ(g_exit_code, 10);
}

TEST_F(ControlHandlerTest, OtherTypesDoNothing) {
  const uint32_t types[] = {0,  3,   12,  13,  14,   32,   63,         65,         67,        79,
                            82, 138, 255, 257, 1280, 4096, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  // Every bit set in both parameters shows they are ignored for these types. Afterwards the frame
  // rate still holds its fresh-state value of 15.
  for (uint32_t type : types) Send(type, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(state_->FrameRate.load(), 15);
  EXPECT_EQ(g_exit_code, 0);
}

TEST_F(ControlHandlerTest, WithoutADisplayOnlyTheOtherMessagesWork) {
  // With no injector, the input messages are dropped without calls, yet the frame-rate message
  // still raises 15 to 16.
  ControlHandler blind(*state_, nullptr, map_, RecordExit);
  for (uint32_t type : {CONTROL_MSG_KEYDOWN, CONTROL_MSG_MOUSEMOVE, CONTROL_MSG_LBUTTONDOWN, CONTROL_MSG_WHEELMOVE,
                        CONTROL_MSG_UNICODE}) {
    blind.Handle(ControlMessage{type, 1, 1});
  }
  blind.Handle(ControlMessage{CONTROL_MSG_FPSUP, 0, 0});
  EXPECT_EQ(state_->FrameRate.load(), 16);
}

TEST_F(ControlHandlerTest, TypedKeysNeverReachTheLog) {
  // Keys and characters whose numbers would stand out in a record.
  injector_.has_keys = false;  // the "no key" records too
  Send(CONTROL_MSG_KEYDOWN, 0x5A, 0x2C << 16);
  Send(CONTROL_MSG_KEYUP, 0x5A, 0x2C << 16);
  Send(CONTROL_MSG_UNICODE, 0, 0x20AC);
  state_->UnicodeKeys = true;
  map_.Replace({{u"q", 0x10}});
  Send(CONTROL_MSG_UNICODE, 0, 'q');
  for (const ControlMessage& m : {ControlMessage{1, 0x5A, 0x2C << 16}, ControlMessage{64, 0, 0x20AC}}) {
    DumpControlMsg(m);
  }
  const auto records = test::CapturingLogger::Take();
  ASSERT_FALSE(records.empty());
  for (const std::string& r : records) {
    // The numbers sent, in decimal and hex: 0x5A = 90, 0x2C = 44, 0x20AC = 8364, 'q' = 113 = 0x71,
    // and its scan code 0x10 = 16.
    for (const char* secret : {"90", "5a", "5A", "44", "2c", "2C", "8364", "20ac", "20AC", "113", "71", "16"}) {
      // Only inside the dump's own words may such digits appear.
      const std::string body = r.substr(r.find(": ") + 2);
      EXPECT_EQ(body.find(secret), std::string::npos) << r;
    }
  }
  // Pointer messages keep their full dump.
  DumpControlMsg(ControlMessage{10, 0, Pos(3, 4)});
  const auto dump = test::CapturingLogger::Take();
  ASSERT_EQ(dump.size(), 1u);
  // Pos(3, 4) is 262147, shown with its hex form 40003.
  EXPECT_NE(dump[0].find("lparam = 262147(40003)"), std::string::npos) << dump[0];
}

TEST_F(ControlHandlerTest, CtrlAltDelReachesTheDisplay) {
  test::XEventRecorder recorder(XEnvironment::xvfb->display());
  ASSERT_TRUE(recorder.ok());
  // Only wparam 0 with lparam 1 triggers the sequence. Neither of these pairs may produce any
  // event within 300 ms.
  Send(CONTROL_MSG_CTRLALTDEL, 0, 0);  // not the trigger's parameters
  Send(CONTROL_MSG_CTRLALTDEL, 1, 1);
  EXPECT_FALSE(recorder.WaitFor([](const auto& e) { return !e.empty(); }, 300));
  Send(CONTROL_MSG_CTRLALTDEL, 0, 1);
  auto presses = recorder.WaitForType(RecordedEvent::Type::kKeyPress, 3);
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].keysym, 0xFFE3u);  // Control_L
  EXPECT_EQ(presses[1].keysym, 0xFFE9u);  // Alt_L
  EXPECT_EQ(presses[2].keysym, 0xFFFFu);  // Delete
  // In the X state mask, 0x4 is Control and 0x8 is Mod1, the Alt modifier.
  EXPECT_EQ(presses[2].state & 0xC, 0xCu) << "Delete arrives with Ctrl and Alt held";
  EXPECT_EQ(recorder.WaitForType(RecordedEvent::Type::kKeyRelease, 3).size(), 3u);
  EXPECT_TRUE(Calls().empty()) << "the trigger has a display connection of its own";
}

// The map of the layout in use, on the real display.
class KeyboardLayoutTest : public ::testing::Test {
 protected:
  // The layout is set to "us" before the layouts are opened, and the log is drained so each test
  // counts only its own records.
  void SetUp() override {
    ASSERT_TRUE(XEnvironment::xvfb->started());
    CaptureLog();
    ASSERT_TRUE(test::SetKeyboardLayout(display(), "us"));
    auto layouts = platform::KeyboardLayouts::Open();
    ASSERT_TRUE(layouts.ok());
    layouts_ = std::move(*layouts);
    test::CapturingLogger::Take();
  }
  static std::string display() { return XEnvironment::xvfb->display(); }
  static size_t Count(const std::vector<std::string>& records, const std::string& text) {
    return std::count_if(records.begin(), records.end(),
                         [&](const std::string& r) { return r.find(text) != std::string::npos; });
  }
  std::unique_ptr<platform::KeyboardLayouts> layouts_;
  U2SMap map_;
};

TEST_F(KeyboardLayoutTest, UsLayoutMap) {
  CreateU2SMapping(*layouts_, layouts_->Current(), map_);
  EXPECT_EQ(map_.Lookup(u'a'), 0x1E);
  EXPECT_EQ(map_.Lookup(u'1'), 0x02);
  EXPECT_EQ(map_.Lookup(u' '), 0x39);
  // Two scan codes type '-'. The map keeps the keypad's 0x4A, which is seen after the main row's
  // 0x0C.
  EXPECT_EQ(map_.Lookup(u'-'), 0x4A) << "the keypad's minus comes later than 0x0C";
  // Characters that need Shift, such as 'A' and '!', are not in the map, so Lookup returns 0.
  EXPECT_EQ(map_.Lookup(u'A'), 0);
  EXPECT_EQ(map_.Lookup(u'!'), 0);
  const auto records = test::CapturingLogger::Take();
  EXPECT_EQ(Count(records, "(CreateU2SMapping) Kbd Inut Change to:"), 1u);
  EXPECT_EQ(Count(records, "(CreateU2SMapping)   0:virtual key = 0"), 1u);
  EXPECT_EQ(Count(records, "(CreateU2SMapping)  42:unicode = 0"), 1u);  // left Shift
  EXPECT_EQ(Count(records, "Load Kbd Layout"), 0u);
}

TEST_F(KeyboardLayoutTest, GermanLayoutMapWithDeadKeys) {
  ASSERT_TRUE(test::SetKeyboardLayout(display(), "de"));
  CreateU2SMapping(*layouts_, layouts_->Current(), map_);
  // The German layout swaps z and y relative to "us", and sharp s sits on 0x0C.
  EXPECT_EQ(map_.Lookup(u'z'), 0x15);
  EXPECT_EQ(map_.Lookup(u'y'), 0x2C);
  EXPECT_EQ(map_.Lookup(u'\u00DF'), 0x0C);  // sharp s
  // '^' is a dead key, so it gets no entry; scan codes 41 and 13 are logged as dead keys instead.
  EXPECT_EQ(map_.Lookup(u'^'), 0);
  const auto records = test::CapturingLogger::Take();
  EXPECT_EQ(Count(records, "(CreateU2SMapping)  41:dead-key"), 1u);  // circumflex
  EXPECT_EQ(Count(records, "(CreateU2SMapping)  13:dead-key"), 1u);  // acute
}

TEST_F(KeyboardLayoutTest, LayoutTheDisplayNoLongerHasIsLoadedAsInUse) {
  const platform::KeyboardLayoutId us = layouts_->Current();
  ASSERT_TRUE(test::SetKeyboardLayout(display(), "de"));
  // The id taken while "us" was current is passed after the switch to "de". The build logs that id
  // as eight hex digits under "Load Kbd Layout", yet maps the layout now in use: z → 0x15.
  CreateU2SMapping(*layouts_, us, map_);
  char name[16];
  std::snprintf(name, sizeof(name), "%08x", us);
  const auto records = test::CapturingLogger::Take();
  EXPECT_EQ(Count(records, std::string("(CreateU2SMapping) Load Kbd Layout:") + name), 1u);
  EXPECT_EQ(map_.Lookup(u'z'), 0x15) << "the layout in use was mapped";
}

TEST_F(KeyboardLayoutTest, WatcherRebuildsOnlyWhenTheLayoutChanges) {
  KeyboardLayoutWatcher watcher(*layouts_, map_);
  watcher.Start();
  const platform::KeyboardLayoutId us = watcher.CurrentLayout();
  // Start has already built the map for the current layout, here "us", where z is 0x2C.
  EXPECT_EQ(map_.Lookup(u'z'), 0x2C);
  watcher.Poll();
  EXPECT_EQ(Count(test::CapturingLogger::Take(), "Kbd Inut Change to"), 1u) << "one build, no rebuild";
  ASSERT_TRUE(test::SetKeyboardLayout(display(), "de"));
  // A layout change alone does not touch the map; only Poll checks the layout and rebuilds.
  EXPECT_EQ(map_.Lookup(u'z'), 0x2C) << "the old map until the next poll";
  watcher.Poll();
  EXPECT_NE(watcher.CurrentLayout(), us);
  EXPECT_EQ(map_.Lookup(u'z'), 0x15);
  ASSERT_TRUE(test::SetKeyboardLayout(display(), "us"));
  watcher.Poll();
  EXPECT_EQ(watcher.CurrentLayout(), us);
  EXPECT_EQ(map_.Lookup(u'z'), 0x2C);
}

TEST_F(KeyboardLayoutTest, LookupsDuringRebuildsSeeWholeMaps) {
  CreateU2SMapping(*layouts_, layouts_->Current(), map_);
  const size_t full = map_.Snapshot().size();
  // More than 40 entries make a half-built map visible as a smaller size.
  ASSERT_GT(full, 40u);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const auto snap = map_.Snapshot();
      // Each snapshot taken while the five rebuilds run must be complete, with the same size and
      // 'a' still on 0x1E.
      EXPECT_EQ(snap.size(), full);
      EXPECT_EQ(map_.Lookup(u'a'), 0x1E);
    }
  });
  for (int i = 0; i < 5; ++i) CreateU2SMapping(*layouts_, layouts_->Current(), map_);
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace cv::vidpump
