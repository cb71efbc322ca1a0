// The injector and the layout reader against a real Xvfb, seen by an X
// client of their own.
#include <X11/keysym.h>  // keysym numbers only: X.h would clash with gtest
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "platform/input_injector.h"
#include "tests/support/x_events/x_event_recorder.h"
#include "tests/support/xvfb_server.h"

namespace cv::platform {
namespace {

using test::RecordedEvent;
using Type = RecordedEvent::Type;

// The screen size the injector scales absolute moves to and reports from Desktop.
constexpr int kWidth = 1024, kHeight = 768;
// X's Shift modifier bit in an event state, written out because X.h is not included.
constexpr unsigned kShiftMask = 1;

class X11InputTest : public ::testing::Test {
 protected:
  // One Xvfb is started for the whole suite and deleted after it, so server state such as the
  // keyboard layout carries from test to test.
  static void SetUpTestSuite() {
    test::XvfbOptions options;
    options.width = kWidth;
    options.height = kHeight;
    xvfb_ = new test::XvfbServer(options);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
    // Reset to us for every test, since some tests switch the shared server to de.
    ASSERT_TRUE(test::SetKeyboardLayout(display(), "us"));
    // A new recorder and injector per test. The previous fixture's injector was destroyed with it,
    // which gives back any spare key codes it bound.
    recorder_ = std::make_unique<test::XEventRecorder>(display());
    ASSERT_TRUE(recorder_->ok());
    auto injector = InputInjector::Open(display());
    ASSERT_TRUE(injector.ok()) << injector.error();
    injector_ = std::move(*injector);
  }

  static std::string display() { return xvfb_->display(); }

  // Keys pressed since the last Clear, as (keysym, character).
  std::vector<RecordedEvent> Presses(size_t count) { return recorder_->WaitForType(Type::kKeyPress, count); }

  // Presses and then releases one UTF-16 code unit, 100 ms apart. A surrogate pair takes two calls
  // and produces one key press.
  void TypeUnit(char16_t unit) {
    ASSERT_TRUE(injector_->Character(unit, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(injector_->Character(unit, true));
  }

  static test::XvfbServer* xvfb_;
  std::unique_ptr<test::XEventRecorder> recorder_;
  std::unique_ptr<InputInjector> injector_;
};

test::XvfbServer* X11InputTest::xvfb_ = nullptr;

TEST_F(X11InputTest, AbsoluteMovesLandOnThePixelTheViewerMeant) {
  struct Case {
    uint32_t x, y;
    int px, py;
  };
  // trunc(p * 65535 / size) must come back as p; the ends are the first and
  // last pixels, and values past 65535 stay on the desktop.
  const Case cases[] = {
      {0, 0, 0, 0},
      {32767, 32767, 512, 384},
      {65535, 65535, kWidth - 1, kHeight - 1},
      {10 * 65535 / kWidth, 700 * 65535 / kHeight, 10, 700},
      {1023 * 65535 / kWidth, 1 * 65535 / kHeight, 1023, 1},
      {200000, 70000, kWidth - 1, kHeight - 1},
  };
  // The cases use integer division: 10 * 65535 / 1024 is 639, and 639 * 1024 / 65535 is about
  // 9.99. Landing on pixel 10 therefore needs the injector to undo the truncation, not scale down
  // and truncate again. 200000 and 70000 are past 65535 and must stop at the last pixel.
  for (const Case& c : cases) {
    injector_->MoveAbsolute(c.x, c.y);
    auto pos = injector_->PointerPosition();
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(pos->x, c.px) << c.x;
    EXPECT_EQ(pos->y, c.py) << c.y;
  }
  // Waits for an X client to see motion at (10, 700), which shows the moves reached event delivery
  // and not only the pointer position query.
  EXPECT_TRUE(recorder_->WaitFor([](const auto& events) {
    for (const auto& e : events) {
      if (e.type == Type::kMotion && e.x == 10 && e.y == 700) return true;
    }
    return false;
  }));
  DesktopSize desk = injector_->Desktop();
  EXPECT_EQ(desk.width, kWidth);
  EXPECT_EQ(desk.height, kHeight);
}

TEST_F(X11InputTest, RelativeMovesShiftThePointer) {
  // 32767 lands on (512, 384) as in the absolute cases, so moving by (-12, 30) gives (500, 414).
  injector_->MoveAbsolute(32767, 32767);
  injector_->MoveRelative(-12, 30);
  auto pos = injector_->PointerPosition();
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(pos->x, 500);
  EXPECT_EQ(pos->y, 414);
}

TEST_F(X11InputTest, ButtonsArriveAtThePointer) {
  injector_->MoveAbsolute(100 * 65535 / kWidth, 200 * 65535 / kHeight);
  injector_->Button(MouseButton::kLeft, true);
  injector_->Button(MouseButton::kLeft, false);
  injector_->Button(MouseButton::kRight, true);
  injector_->Button(MouseButton::kRight, false);
  // X reports left as button 1 and right as button 3. The press coordinates show the move to (100,
  // 200) took effect before the click.
  auto presses = recorder_->WaitForType(Type::kButtonPress, 2);
  auto releases = recorder_->WaitForType(Type::kButtonRelease, 2);
  ASSERT_EQ(presses.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(presses[0].button, 1u);
  EXPECT_EQ(presses[1].button, 3u);
  EXPECT_EQ(releases[0].button, 1u);
  EXPECT_EQ(releases[1].button, 3u);
  EXPECT_EQ(presses[0].x, 100);
  EXPECT_EQ(presses[0].y, 200);
}

TEST_F(X11InputTest, WheelAmountsBecomeWholeNotches) {
  injector_->Wheel(60);              // half a notch: nothing yet
  injector_->Wheel(60);              // now one notch forward: button 4
  injector_->Wheel(-250);            // two notches back (button 5), 10 kept
  injector_->Wheel(-110);            // with the 10 kept: a third one
  injector_->HorizontalWheel(120);   // right: button 7
  injector_->HorizontalWheel(-120);  // left: button 6
  // A zero amount adds no notch, so exactly six presses and six releases are expected.
  injector_->Wheel(0);
  auto presses = recorder_->WaitForType(Type::kButtonPress, 6);
  std::vector<unsigned> buttons;
  for (const auto& e : presses) buttons.push_back(e.button);
  EXPECT_EQ(buttons, (std::vector<unsigned>{4, 5, 5, 5, 7, 6}));
  EXPECT_EQ(recorder_->WaitForType(Type::kButtonRelease, 6).size(), 6u);
}

// A virtual key, a set-1 scan code with its extended flag, and the keysym the recorder must see.
// Scan code 0 leaves the key to be found by virtual key alone.
struct KeyCase {
  const char* what;
  uint16_t vk;
  uint8_t scan;
  bool extended;
  unsigned long keysym;
};

TEST_F(X11InputTest, KeysByVirtualKeyAndScanCode) {
  const KeyCase cases[] = {
      {"letter", 0x41, 0x1E, false, XK_a},
      {"letter without scan code", 0x5A, 0, false, XK_z},
      {"digit", 0x31, 0x02, false, XK_1},
      {"return", 0x0D, 0x1C, false, XK_Return},
      {"keypad enter", 0x0D, 0x1C, true, XK_KP_Enter},
      {"right control", 0x11, 0x1D, true, XK_Control_R},
      {"left shift", 0x10, 0x2A, false, XK_Shift_L},
      {"right shift by scan code", 0x10, 0x36, false, XK_Shift_R},
      {"delete", 0x2E, 0x53, true, XK_Delete},
      {"F5", 0x74, 0x3F, false, XK_F5},
      {"layout key by position", 0xBA, 0x27, false, XK_semicolon},
      {"layout key without scan code", 0xDE, 0, false, XK_apostrophe},
      {"no virtual key, scan code only", 0, 0x10, false, XK_q},
  };
  for (const KeyCase& c : cases) {
    // Cleared per case so that Presses(1) sees only this key.
    recorder_->Clear();
    ASSERT_TRUE(injector_->Key(c.vk, c.scan, c.extended, false)) << c.what;
    ASSERT_TRUE(injector_->Key(c.vk, c.scan, c.extended, true)) << c.what;
    auto presses = Presses(1);
    ASSERT_EQ(presses.size(), 1u) << c.what;
    EXPECT_EQ(presses[0].keysym, c.keysym) << c.what;
    EXPECT_EQ(recorder_->WaitForType(Type::kKeyRelease, 1).size(), 1u) << c.what;
  }
  // Positions: set-1 codes with and without E0.
  recorder_->Clear();
  // The second argument selects the extended (E0) form and the third marks the release.
  ASSERT_TRUE(injector_->KeyByScanCode(0x1E, false, false));
  ASSERT_TRUE(injector_->KeyByScanCode(0x1E, false, true));
  ASSERT_TRUE(injector_->KeyByScanCode(0x48, true, false));
  ASSERT_TRUE(injector_->KeyByScanCode(0x48, true, true));
  auto presses = Presses(2);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].keysym, static_cast<unsigned long>(XK_a));
  EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_Up));
}

TEST_F(X11InputTest, KeysTheKeyboardLacksAreRefused) {
  // Each refusal comes back as false: an unknown virtual key with no scan code, scan code 0, and
  // codes with no key behind them.
  EXPECT_FALSE(injector_->Key(0xFF, 0, false, false));  // no such virtual key, no scan code
  EXPECT_FALSE(injector_->KeyByScanCode(0x00, false, false));
  EXPECT_FALSE(injector_->KeyByScanCode(0x60, true, false));
  EXPECT_FALSE(injector_->Key(0, 0xEE, false, false));
}

TEST_F(X11InputTest, VirtualKeysFollowTheLayoutInUse) {
  ASSERT_TRUE(test::SetKeyboardLayout(display(), "de"));
  recorder_->Clear();
  // VK_Z is the Z key wherever the layout puts it; VK_RMENU is AltGr.
  ASSERT_TRUE(injector_->Key(0x5A, 0x2C, false, false));
  ASSERT_TRUE(injector_->Key(0x5A, 0x2C, false, true));
  // With de active, this extended key must come out as ISO_Level3_Shift.
  ASSERT_TRUE(injector_->Key(0x12, 0x38, true, false));
  ASSERT_TRUE(injector_->Key(0x12, 0x38, true, true));
  auto presses = Presses(2);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].keysym, static_cast<unsigned long>(XK_z));
  EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_ISO_Level3_Shift));
}

TEST_F(X11InputTest, CharactersArriveAsText) {
  // U+20AC has no key on a US layout: typed through a spare key code; 'A'
  // and U+1F600 (a surrogate pair) likewise; 'a' by its own key. Each goes
  // down and, 100 ms later, up, as the programs type them.
  const std::u16string text = u"a\u20ACA\U0001F600 \r";
  // Seven code units make six characters, because U+1F600 is a surrogate pair; hence six presses
  // and six releases.
  for (char16_t unit : text) TypeUnit(unit);
  auto presses = Presses(6);
  ASSERT_EQ(presses.size(), 6u);
  const uint32_t expected[] = {'a', 0x20AC, 'A', 0x1F600, ' ', '\r'};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(presses[i].character, expected[i]) << i;
  // Shift is not held when the key for U+1F600 goes down.
  EXPECT_EQ(presses[3].state & kShiftMask, 0u);
  EXPECT_EQ(recorder_->WaitForType(Type::kKeyRelease, 6).size(), 6u);
}

TEST_F(X11InputTest, SpareKeyCodeIsGivenBackWithTheInjector) {
  TypeUnit(u'\u20AC');
  auto presses = Presses(1);
  ASSERT_EQ(presses.size(), 1u);
  ASSERT_EQ(recorder_->WaitForType(Type::kKeyRelease, 1).size(), 1u);
  // After the release the key code still carries symbols; only destroying the injector clears
  // them.
  EXPECT_TRUE(recorder_->KeyHasSymbols(presses[0].keycode)) << "kept for late readers while the injector lives";
  recorder_->Clear();
  injector_.reset();
  EXPECT_FALSE(recorder_->KeyHasSymbols(presses[0].keycode));
  auto again = InputInjector::Open(display());
  ASSERT_TRUE(again.ok());
  injector_ = std::move(*again);
  // A new injector typing another missing character is given the same freed key code.
  TypeUnit(u'\u00E9');
  auto second = Presses(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].character, 0xE9u);
  EXPECT_EQ(second[0].keycode, presses[0].keycode) << "the same spare key code is free again";
}

// A client that reads the changed mapping only well after the key came up
// (a busy machine) still gets the character typed, and a character typed
// again goes through the key already bound to it.
TEST_F(X11InputTest, LateMappingReadersSeeTheBoundCharacter) {
  // The recorder is made to read changed keyboard mappings 200 ms late.
  recorder_->DelayMappingReads(200);
  const std::u16string text = u"\u20AC\u00E9\u00F1\u00DF\u20AC";
  for (char16_t unit : text) TypeUnit(unit);
  // A 30000 ms timeout leaves room for the delayed reads; each of the five characters is its own
  // press.
  auto presses = recorder_->WaitForType(Type::kKeyPress, text.size(), 30000);
  ASSERT_EQ(presses.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(presses[i].character, static_cast<uint32_t>(text[i])) << i;
  // The second U+20AC reuses the key code already bound by the first one.
  EXPECT_EQ(presses[4].keycode, presses[0].keycode);
}

// Many characters the layout lacks: each arrives right, the injector rotates
// over a few spare key codes instead of taking them all, and gives every one
// back when it goes.
TEST_F(X11InputTest, SpareKeyCodesRotateAndAreAllGivenBack) {
  // Nine code units, eight distinct characters, with U+00E0 repeated at the end.
  const std::u16string text = u"\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u00E6\u00E7\u00E0";
  for (char16_t unit : text) TypeUnit(unit);
  auto presses = Presses(text.size());
  ASSERT_EQ(presses.size(), text.size());
  std::set<unsigned> keys;
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(presses[i].character, static_cast<uint32_t>(text[i])) << i;
    keys.insert(presses[i].keycode);
  }
  // Between two and four distinct key codes: more than one spare is used, but not one per
  // character.
  EXPECT_GE(keys.size(), 2u);
  EXPECT_LE(keys.size(), 4u);
  ASSERT_EQ(recorder_->WaitForType(Type::kKeyRelease, text.size()).size(), text.size());
  injector_.reset();
  // After reset, no spare key is held down or left with symbols.
  for (unsigned key : keys) {
    EXPECT_FALSE(recorder_->KeyDown(key)) << key;
    EXPECT_FALSE(recorder_->KeyHasSymbols(key)) << key;
  }
}

TEST_F(X11InputTest, CharactersNoKeyCanTypeAreRefused) {
  // Each refusal returns false and sends nothing. The cases are control characters, a lone second
  // surrogate half, a release with no press, and a release after an unfinished first half.
  EXPECT_FALSE(injector_->Character(u'\x01', false));
  EXPECT_FALSE(injector_->Character(u'\x85', false));
  EXPECT_FALSE(injector_->Character(u'\xDC00', false));  // second half alone
  EXPECT_FALSE(injector_->Character(u'x', true));        // up without down
  injector_->Character(u'\xD83D', false);                // first half, then no second
  EXPECT_FALSE(injector_->Character(u'\xDC00' + 0x100, true));
  EXPECT_FALSE(injector_->Character(u'\x02', false));
  // Nothing arrived.
  EXPECT_FALSE(recorder_->WaitFor([](const auto& events) { return !events.empty(); }, 300));
}

// A layout name, a scan code, and the kind and text that Translate must give.
struct TranslateCase {
  const char* layout;
  int scan;
  KeyText::Kind kind;
  std::u16string text;
};

TEST_F(X11InputTest, LayoutsTranslateScanCodes) {
  const TranslateCase cases[] = {
      {"us", 0x1E, KeyText::Kind::kText, u"a"},      {"us", 0x02, KeyText::Kind::kText, u"1"},
      {"us", 0x39, KeyText::Kind::kText, u" "},      {"us", 0x0C, KeyText::Kind::kText, u"-"},
      {"us", 0x4A, KeyText::Kind::kText, u"-"},      {"us", 0x01, KeyText::Kind::kText, u"\x1B"},
      {"us", 0x2A, KeyText::Kind::kNoText, u""},     {"us", 0x3B, KeyText::Kind::kNoText, u""},
      {"us", 0x00, KeyText::Kind::kNoKey, u""},      {"us", 0x80, KeyText::Kind::kNoKey, u""},
      {"de", 0x29, KeyText::Kind::kDeadKey, u""},    {"de", 0x0D, KeyText::Kind::kDeadKey, u""},
      {"de", 0x15, KeyText::Kind::kText, u"z"},      {"de", 0x2C, KeyText::Kind::kText, u"y"},
      {"de", 0x27, KeyText::Kind::kText, u"\u00F6"},
  };
  // Each case switches the server's layout, then opens a fresh KeyboardLayouts, activates its
  // current layout and translates the scan code. Under de, 0x15 gives z and 0x2C gives y.
  for (const TranslateCase& c : cases) {
    ASSERT_TRUE(test::SetKeyboardLayout(display(), c.layout));
    auto layouts = KeyboardLayouts::Open(display());
    ASSERT_TRUE(layouts.ok());
    const KeyboardLayoutId current = (*layouts)->Current();
    ASSERT_NE(current, 0u);
    ASSERT_TRUE((*layouts)->Activate(current));
    const KeyText t = (*layouts)->Translate(c.scan);
    EXPECT_EQ(t.kind, c.kind) << c.layout << " " << c.scan;
    EXPECT_EQ(t.text, c.text) << c.layout << " " << c.scan;
  }
}

TEST_F(X11InputTest, LayoutIdsNameTheLayoutInUse) {
  auto layouts = KeyboardLayouts::Open(display());
  ASSERT_TRUE(layouts.ok());
  const KeyboardLayoutId us = (*layouts)->Current();
  // At first only the us layout is listed.
  EXPECT_EQ((*layouts)->List(), std::vector<KeyboardLayoutId>{us});
  ASSERT_TRUE(test::SetKeyboardLayout(display(), "de"));
  const KeyboardLayoutId de = (*layouts)->Current();
  EXPECT_NE(de, us);
  EXPECT_FALSE((*layouts)->Activate(us)) << "no longer among the display's layouts";
  // LoadAndActivate picks up the layout now in use and returns its id; Translate then follows de.
  EXPECT_EQ((*layouts)->LoadAndActivate(), de);
  EXPECT_EQ((*layouts)->Translate(0x15).text, u"z");
  ASSERT_TRUE(test::SetKeyboardLayout(display(), "us"));
  EXPECT_EQ((*layouts)->Current(), us) << "the same layout keeps its id";
}

TEST(X11InputOpen, MissingDisplayIsAnError) {
  // No server runs at display 9999, so both openers fail, the injector with ENODEV.
  auto injector = InputInjector::Open(":9999");
  EXPECT_FALSE(injector.ok());
  EXPECT_EQ(injector.error(), ENODEV);
  EXPECT_FALSE(KeyboardLayouts::Open(":9999").ok());
}

}  // namespace
}  // namespace cv::platform
