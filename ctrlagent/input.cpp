/*
 * Turns each ControlMessage from the viewer into calls on a platform InputInjector: keys, buttons,
 * wheel, pointer moves, Ctrl+keypad zoom keys and typed characters. SendInputMessage is the single
 * entry point. It handles Ctrl+Alt+Del, quit and the acceleration setting first, then drops every
 * other message when there is no injector. Pointer moves are relative: the change in the viewer's
 * position since its last move or button message is added to the real pointer and scaled to the
 * desktop's 0..65535 range. Characters go through a text-to-scan-code map that is rebuilt whenever
 * the active keyboard layout changes, and are typed as text when the map has no key for them.
 */
#include "ctrlagent/input.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "common/sas_trigger.h"
#include "ctrlagent/ctrlagent.h"
#include "platform/paths.h"

namespace cv::ctrlagent {

// Pairs of virtual key and scan code, with entry 0 empty; in this file only entries kKeypadMinus,
// kKeypadPlus and kLeftCtrl are read, through SendCtrlKey.
const KeyCode KeyCodeTable[kKeyCodeCount] = {
    {0, 0},
    // A-Z
    {0x41, 0x1E},
    {0x42, 0x30},
    {0x43, 0x2E},
    {0x44, 0x20},
    {0x45, 0x12},
    {0x46, 0x21},
    {0x47, 0x22},
    {0x48, 0x23},
    {0x49, 0x17},
    {0x4A, 0x24},
    {0x4B, 0x25},
    {0x4C, 0x26},
    {0x4D, 0x32},
    {0x4E, 0x31},
    {0x4F, 0x18},
    {0x50, 0x19},
    {0x51, 0x10},
    {0x52, 0x13},
    {0x53, 0x1F},
    {0x54, 0x14},
    {0x55, 0x16},
    {0x56, 0x2F},
    {0x57, 0x11},
    {0x58, 0x2D},
    {0x59, 0x15},
    {0x5A, 0x2C},
    // 1-9, 0
    {0x31, 0x02},
    {0x32, 0x03},
    {0x33, 0x04},
    {0x34, 0x05},
    {0x35, 0x06},
    {0x36, 0x07},
    {0x37, 0x08},
    {0x38, 0x09},
    {0x39, 0x0A},
    {0x30, 0x0B},
    // Enter, Esc, Backspace, Tab, Space
    {0x0D, 0x1C},
    {0x1B, 0x01},
    {0x08, 0x0E},
    {0x09, 0x0F},
    {0x20, 0x39},
    // - = [ ] \ ; ' ` , . /
    {0xBD, 0x0C},
    {0xBB, 0x0D},
    {0xDB, 0x1A},
    {0xDD, 0x1B},
    {0xDC, 0x2B},
    {0xBA, 0x27},
    {0xDE, 0x28},
    {0xC0, 0x29},
    {0xBC, 0x33},
    {0xBE, 0x34},
    {0xBF, 0x35},
    // Caps Lock, F1-F12
    {0x14, 0x3A},
    {0x70, 0x3B},
    {0x71, 0x3C},
    {0x72, 0x3D},
    {0x73, 0x3E},
    {0x74, 0x3F},
    {0x75, 0x40},
    {0x76, 0x41},
    {0x77, 0x42},
    {0x78, 0x43},
    {0x79, 0x44},
    {0x7A, 0x57},
    {0x7B, 0x58},
    // Print Screen, Scroll Lock, Pause
    {0x2C, 0x137},
    {0x91, 0x46},
    {0x13, 0x45},
    // Insert, Home, Page Up, Delete, End, Page Down
    {0x2D, 0x152},
    {0x24, 0x147},
    {0x21, 0x149},
    {0x2E, 0x153},
    {0x23, 0x14F},
    {0x22, 0x151},
    // Right, Left, Down, Up
    {0x27, 0x14D},
    {0x25, 0x14B},
    {0x28, 0x150},
    {0x26, 0x148},
    // Num Lock, keypad / * - + Enter
    {0x90, 0x145},
    {0x6F, 0x135},
    {0x6A, 0x37},
    {0x6D, 0x4A},
    {0x6B, 0x4E},
    {0x0D, 0x11C},
    // keypad 1-9, 0, decimal point
    {0x61, 0x4F},
    {0x62, 0x50},
    {0x63, 0x51},
    {0x64, 0x4B},
    {0x65, 0x4C},
    {0x66, 0x4D},
    {0x67, 0x47},
    {0x68, 0x48},
    {0x69, 0x49},
    {0x60, 0x52},
    {0x6E, 0x53},
    // F13-F15, Help, Applications, Clear
    {0x7C, 0x64},
    {0x7D, 0x65},
    {0x7E, 0x66},
    {0x2F, 0x00},
    {0x5D, 0x15D},
    {0x0C, 0x4C},
    // left Ctrl, Shift, Alt, Windows; right Ctrl, Shift, Alt, Windows
    {0xA2, 0x1D},
    {0xA0, 0x2A},
    {0xA4, 0x38},
    {0x5B, 0x15B},
    {0xA3, 0x11D},
    {0xA1, 0x36},
    {0xA5, 0x138},
    {0x5C, 0x15C},
};

namespace {

// Timed presses sleep on the calling thread, so a double click holds SendInputMessage for at least
// 10 + 100 + 10 = 120 ms.
constexpr int kClickHoldMs = 10;
constexpr int kDoubleClickGapMs = 100;
constexpr int kCtrlKeyStepMs = 10;
constexpr int kCharacterHoldMs = 100;
// A zoom change must exceed this many percentage points before a key is sent.
constexpr int kZoomStep = 20;
// Bit 24 of lparam marks an extended key in key and character messages.
constexpr uint32_t kExtendedKeyBit = 0x1000000;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A relative move of |d| pixels scaled by the acceleration a.
int64_t Accelerate(int32_t d, uint16_t a) {
  const int32_t size = d < 0 ? -d : d;
  // Moves of zero or one pixel pass unchanged, and 2 or 3 pixels get smaller gains; with a = 4: 2
  // -> 2*(4/2+1) = 6, 3 -> 3*(4/3+1) = 6, 4 -> 4*(4+1) = 20. Because d is at most 16 bits and a is
  // 16 bits, the product fits in int64.
  if (size <= 1) return d;
  if (size == 2) return int64_t{d} * (a / 2 + 1);
  if (size == 3) return int64_t{d} * (a / 3 + 1);
  return int64_t{d} * (a + 1);
}

// Saturates rather than wraps when a scaled move falls outside the int32 range.
int32_t ToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A desktop pixel as 0..65535 over `size` pixels, truncated; targets off the
// desktop are held at its edge.
uint32_t ToDesktop(int64_t pixel, int32_t size) {
  // A zero or negative desktop size would divide by zero or flip the sign, so it maps to 0.
  if (size <= 0) return 0;
  // For example, pixel 510 on a 1024-wide desktop gives 510/1024*65535 = 32639.5, which is
  // truncated to 32639. Pixel -507 clamps to 0.
  const double v = static_cast<double>(pixel) / size * 65535;
  return static_cast<uint32_t>(std::clamp(v, 0.0, 65535.0));
}

}  // namespace

// Delegates to the injecting constructor with no injector or layouts, so the log is set up first,
// and then opens its own.
CInput::CInput() : CInput(nullptr, nullptr, EndProcess) {
  constexpr const char* kLogScope = nullptr;  // records of the constructor: "(CInput)"
  auto injector = platform::InputInjector::Open();
  if (injector.ok()) {
    own_injector_ = std::move(*injector);
    injector_ = own_injector_.get();
  } else {
    // injector_ stays null, so SendInputMessage drops every message after the first switch.
    CV_LOG(&logger_, LOG_ERROR, "no display for input: %d", injector.error());
  }
  // If this fails, layouts_ stays null and TypeCharacter always types characters as text.
  auto layouts = platform::KeyboardLayouts::Open();
  if (layouts.ok()) {
    own_layouts_ = std::move(*layouts);
    layouts_ = own_layouts_.get();
  }
}

CInput::CInput(platform::InputInjector* injector, platform::KeyboardLayouts* layouts, ExitFunction exit)
    : injector_(injector), layouts_(layouts), exit_(exit ? exit : EndProcess) {
  // Only the directory of the path would matter: nothing is written there.
  auto dir = platform::StateDir();
  // Falls back to the working directory when there is no state directory.
  const std::string path = (dir ? *dir : std::string(".")) + "/CInput_log.txt";
  logger_.SetTag("CInput");
  logger_.AddLogger<CStdoutLogger>(path.c_str());
}

CInput::~CInput() { U2SMap.clear(); }

void CInput::Click(platform::MouseButton button) {
  // A press, a 10 ms hold, then a release; the pointer is not moved.
  injector_->Button(button, true);
  Pause(kClickHoldMs);
  injector_->Button(button, false);
}

void CInput::SendCtrlKey(int index) {
  const KeyCode ctrl = KeyCodeTable[kLeftCtrl];
  const KeyCode key = KeyCodeTable[index];
  // The mask drops the 0x100 mark, and the extended flag below is always false.
  const auto scan = [](const KeyCode& k) { return static_cast<uint8_t>(k.scan_code & 0xFF); };
  // Order: Ctrl down, key down, key up, Ctrl up, each 10 ms apart, so the key is seen while Ctrl
  // is held.
  injector_->Key(ctrl.virtual_key, scan(ctrl), false, false);
  Pause(kCtrlKeyStepMs);
  injector_->Key(key.virtual_key, scan(key), false, false);
  Pause(kCtrlKeyStepMs);
  injector_->Key(key.virtual_key, scan(key), false, true);
  Pause(kCtrlKeyStepMs);
  injector_->Key(ctrl.virtual_key, scan(ctrl), false, true);
}

void CInput::CreateU2SMapping() {
  using Kind = platform::KeyText::Kind;
  // Callers must have checked that layouts_ is non-null. With no layouts installed, the old map is
  // kept as it is.
  const std::vector<platform::KeyboardLayoutId> installed = layouts_->List();
  if (installed.empty()) return;
  if (std::find(installed.begin(), installed.end(), keyboard_layout_) != installed.end()) {
    layouts_->Activate(keyboard_layout_);
  } else {
    char name[9];
    std::snprintf(name, sizeof(name), "%08x", keyboard_layout_);
    // A layout that is not installed is loaded; the formatted name is only logged.
    layouts_->LoadAndActivate();
    CV_LOG(&logger_, LOG_INFO, "Load Kbd Layout:%s", name);
  }
  CV_LOG(&logger_, LOG_INFO, "Kbd Input Change to:%08X", keyboard_layout_);
  U2SMap.clear();
  // Records from inside the lambda are logged under this function's name.
  constexpr const char* kLogName = __func__;  // not the lambda's "operator()"
  // The callback only logs scan codes that produce no key, no text or a dead key. The map is built
  // by MapTextToScanCodes.
  U2SMap = platform::MapTextToScanCodes(*layouts_, [&](int scan_code, Kind kind) {
    if (kind == Kind::kNoKey) {
      CV_LOG(&logger_, LOG_DEBUG, "%3d:virtual key = 0\n", scan_code);
    } else if (kind == Kind::kNoText) {
      CV_LOG(&logger_, LOG_DEBUG, "%3d:unicode = 0\n", scan_code);
    } else {
      CV_LOG(&logger_, LOG_DEBUG, "%3d:dead-key\n", scan_code);
    }
  });
}

void CInput::PointerMove(uint32_t x, uint32_t y) {
  auto pointer = injector_->PointerPosition();
  // When the position cannot be read, last_x_ and last_y_ are not updated, so the next move's
  // delta spans both messages.
  if (!pointer.ok()) return;
  // The delta is taken in int64 because both positions are unsigned 16-bit values and the
  // difference can be negative.
  const int64_t dx = int64_t{x} - last_x_;
  const int64_t dy = int64_t{y} - last_y_;
  last_x_ = x;
  last_y_ = y;
  // Scaled by the desktop the target lies on: a move of nothing leaves the
  // pointer where it is whatever the picture's size.
  const platform::DesktopSize desk = injector_->Desktop();
  // Worked example: pointer (500, 400), last viewer position (100, 100), new one (110, 95) ->
  // target (510, 395), scaled over the desktop's size, not the picture's.
  injector_->MoveAbsolute(ToDesktop(pointer->x + dx, desk.width), ToDesktop(pointer->y + dy, desk.height));
}

void CInput::RelativeMove(uint32_t lparam) {
  // The low half of lparam is the signed dx and the high half is the signed dy.
  const int32_t dx = static_cast<int16_t>(lparam & 0xFFFF);
  const int32_t dy = static_cast<int16_t>(lparam >> 16);
  injector_->MoveRelative(ToInt32(Accelerate(dx, acceleration_)), ToInt32(Accelerate(dy, acceleration_)));
}

void CInput::Zoom(uint32_t percent) {
  // A request for exactly 100% resets the level before comparing, so returning to 100 sends no
  // key.
  if (percent == 100) zoom_level_ = 100;
  // Trace: level 100; 130 -> +30, so plus and the level becomes 130; 125 -> -5, so nothing; 90 ->
  // -40, so minus and the level becomes 90. int64 keeps 0xFFFFFFFF from wrapping.
  const int64_t change = int64_t{percent} - zoom_level_;
  if (change > kZoomStep) {
    zoom_level_ = percent;
    SendCtrlKey(kKeypadPlus);
  } else if (change < -kZoomStep) {
    zoom_level_ = percent;
    SendCtrlKey(kKeypadMinus);
  }
}

void CInput::TypeCharacter(uint32_t lparam) {
  // Records from this function read as coming from SendInputMessage.
  constexpr const char* kLogName = "SendInputMessage";  // which it serves
  const auto c = static_cast<char16_t>(lparam & 0xFFFF);
  // 1. Through the key of the layout in use, when asked for and there is one.
  if (unicode_ == 1 && layouts_) {
    const platform::KeyboardLayoutId in_use = layouts_->Current();
    // keyboard_layout_ starts at 0, so the first character normally builds the map. A later switch
    // of layout rebuilds it at the next character.
    if (in_use != keyboard_layout_) {
      keyboard_layout_ = in_use;
      CreateU2SMapping();
    }
    auto it = U2SMap.find(std::u16string(1, c));
    // A character with no entry, or with scan code 0, falls through to the text path.
    if (it != U2SMap.end() && it->second != 0) {
      // Only the low byte of the scan code is sent; the extended flag comes from bit 24 of the
      // message.
      const auto scan = static_cast<uint8_t>(it->second & 0xFF);
      const bool extended = (lparam & kExtendedKeyBit) != 0;
      injector_->KeyByScanCode(scan, extended, false);
      Pause(kCharacterHoldMs);
      injector_->KeyByScanCode(scan, extended, true);
      return;
    }
  }
  // 2. As text.
  const bool typed = injector_->Character(c, false);
  Pause(kCharacterHoldMs);
  injector_->Character(c, true);
  if (!typed) CV_LOG(&logger_, LOG_DEBUG, "character has no key, dropped");
}

void CInput::SendInputMessage(ControlMessage message) {
  // Button messages pack x in the low half of lparam and y in the high half.
  const uint32_t x = message.lparam & 0xFFFF;
  const uint32_t y = message.lparam >> 16;
  // Messages that need no display first.
  switch (message.type) {
    case CONTROL_MSG_CTRLALTDEL:
      // Only wparam 0 with lparam 1 raises the sequence; any other values are ignored.
      if (message.wparam == 0 && message.lparam == 1) {
        SasTrigger trigger;  // raises Ctrl+Alt+Del and is done with it
      }
      return;
    case CONTROL_MSG_QUIT:
      CV_LOG(&logger_, LOG_INFO, "Recv QUIT message");
      // exit_ can return, as it does in tests, so the return below is still needed.
      exit_(kExitQuit);
      return;
    case CONTROL_MSG_MOUSEACCEL:
      // Only the low 16 bits count, so 0xABCD0000 sets the acceleration to 0.
      acceleration_ = static_cast<uint16_t>(message.lparam & 0xFFFF);
      return;
    default:
      break;
  }
  // Everything below needs an injector; without a display these messages are dropped silently.
  if (!injector_) return;
  switch (message.type) {
    case CONTROL_MSG_KEYDOWN:
    case CONTROL_MSG_KEYUP:
      // The virtual key comes from the low half of wparam, the scan code from bits 16-23 of lparam
      // and the extended flag from bit 24.
      if (!injector_->Key(static_cast<uint16_t>(message.wparam & 0xFFFF), static_cast<uint8_t>(message.lparam >> 16),
                          (message.lparam & kExtendedKeyBit) != 0, message.type == CONTROL_MSG_KEYUP)) {
        CV_LOG(&logger_, LOG_DEBUG, "key not on this keyboard, dropped");
      }
      break;
    case CONTROL_MSG_LBUTTONDBLCLK:
    case CONTROL_MSG_RBUTTONDBLCLK: {
      const auto button =
          message.type == CONTROL_MSG_LBUTTONDBLCLK ? platform::MouseButton::kLeft : platform::MouseButton::kRight;
      Click(button);
      Pause(kDoubleClickGapMs);
      Click(button);
      break;
    }
    case CONTROL_MSG_LBUTTONDOWN:
    case CONTROL_MSG_LBUTTONUP:
    case CONTROL_MSG_RBUTTONDOWN:
    case CONTROL_MSG_RBUTTONUP: {
      // The viewer's position is recorded without moving the pointer, so the next MOUSEMOVE delta
      // is measured from the button's position.
      last_x_ = x;
      last_y_ = y;
      const bool left = message.type == CONTROL_MSG_LBUTTONDOWN || message.type == CONTROL_MSG_LBUTTONUP;
      const bool down = message.type == CONTROL_MSG_LBUTTONDOWN || message.type == CONTROL_MSG_RBUTTONDOWN;
      injector_->Button(left ? platform::MouseButton::kLeft : platform::MouseButton::kRight, down);
      break;
    }
    case CONTROL_MSG_MOUSEMOVE:
      PointerMove(x, y);
      break;
    case CONTROL_MSG_WHEELMOVE:
      CV_LOG(&logger_, LOG_DEBUG, "CONTROL_MSG_WHEELMOVE\n");
      // The vertical step is negated and the horizontal one is not: lparam 0xFFFF0003 gives wheel
      // -6 * -1 = 6 and hwheel 6 * 3 = 18. wparam is not used.
      injector_->Wheel(-wheel_factor_ * static_cast<int16_t>(message.lparam >> 16));
      injector_->HorizontalWheel(wheel_factor_ * static_cast<int16_t>(message.lparam & 0xFFFF));
      break;
    case CONTROL_MSG_LBUTTONCLICK:
      Click(platform::MouseButton::kLeft);
      break;
    case CONTROL_MSG_RBUTTONCLICK:
      Click(platform::MouseButton::kRight);
      break;
    case CONTROL_MSG_ZOOM:
      Zoom(message.wparam);
      break;
    case CONTROL_MSG_UNICODE:
      TypeCharacter(message.lparam);
      break;
    case CONTROL_MSG_RELATIVEMOVE:
      RelativeMove(message.lparam);
      break;
    default:
      break;
  }
}

}  // namespace cv::ctrlagent
