#pragma once
// Pointer and keyboard input injected into the X display (XTest), and the
// keyboard layouts of the display (XKB).
//
// The viewers speak in Windows terms: virtual-key codes, PC set-1 scan codes
// (0x100 or `extended` for the E0 keys), UTF-16 characters, wheel amounts in
// 1/120 of a notch and absolute positions as 0..65535 over the virtual
// desktop. This layer turns them into X key codes, buttons and root-window
// pixels; the callers keep the arithmetic of their own protocol.
//
// One injector or layout reader owns one X connection: use it from one
// thread only; every thread that injects opens its own.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace cv::platform {

enum class MouseButton { kLeft, kRight };

struct PointerPoint {
  int32_t x = 0;
  int32_t y = 0;
};

struct DesktopSize {
  int32_t width = 0;
  int32_t height = 0;
};

class InputInjector {
 public:
  // Connects to `display` ($DISPLAY when empty). ENODEV when the display
  // cannot be opened, ENOTSUP when it lacks XTest or XKB.
  static Result<std::unique_ptr<InputInjector>> Open(const std::string& display = {});
  // Gives back a key code that Character() bound for a moment, if any.
  virtual ~InputInjector() = default;

  // Every event below is sent at once; like SendInput, its effect is not
  // reported back (a key that the keyboard does not have is the exception).

  // Moves the pointer to (x, y) of 0..65535 spread over the whole virtual
  // desktop (the root window): 0 is the first pixel, 65535 the last.
  virtual void MoveAbsolute(uint32_t x, uint32_t y) = 0;
  // Moves the pointer by (dx, dy) pixels; X keeps it on the desktop.
  virtual void MoveRelative(int32_t dx, int32_t dy) = 0;
  virtual void Button(MouseButton button, bool down) = 0;
  // Wheel amounts in 1/120 of a notch: positive turns the wheel forward
  // (away from the user) or tilts it right. X knows whole notches only, so
  // a part of a notch is kept and added to the next amount on that wheel;
  // 0 does nothing.
  virtual void Wheel(int32_t amount) = 0;
  virtual void HorizontalWheel(int32_t amount) = 0;

  // Where the pointer is, in root-window pixels.
  virtual Result<PointerPoint> PointerPosition() = 0;
  virtual DesktopSize Desktop() = 0;

  // A key named by its Windows virtual-key code (the scan code and the
  // extended flag tell left from right keys and the keys whose meaning
  // depends on the layout). False when no key of the keyboard fits.
  virtual bool Key(uint16_t virtual_key, uint8_t scan_code, bool extended, bool up) = 0;
  // A key named by its position on the keyboard (set-1 scan code).
  virtual bool KeyByScanCode(uint8_t scan_code, bool extended, bool up) = 0;
  // One UTF-16 code unit typed as text, whatever key produces it: the key of
  // the layout in use that types it without modifiers, else a spare key code
  // bound to the character. That binding stays until the injector needs the
  // key code for another character or goes, so a client that reads the
  // mapping late still finds the character. A surrogate pair is
  // typed when its second half goes down. False for what no key can type
  // (control characters other than Backspace, Tab, Return and Escape, a
  // lone surrogate, no spare key code) and for an up without its down.
  virtual bool Character(char16_t code_unit, bool up) = 0;
};

// For a program that ends without running destructors (_exit), from any
// thread: lets go of the keys that Character() holds down on a spare key code
// and gives those key codes back, over display connections of its own. From
// then on no injector of the process binds one (Character() refuses what
// would need it). Does nothing when no spare key code is bound.
void ReleaseSpareKeyCodes();

// A keyboard layout of the display: the XKB group's name as an X atom, a
// 32-bit value that stays the same for the same layout name while the
// server runs (the stand-in of a layout handle).
using KeyboardLayoutId = uint32_t;

// What one key produces with no modifier pressed.
struct KeyText {
  enum class Kind {
    kNoKey,    // the keyboard has no key at that scan code
    kNoText,   // the key types nothing (modifiers, function keys ...)
    kDeadKey,  // the key only changes the next character
    kText,
  };
  Kind kind = Kind::kNoKey;
  std::u16string text;
};

class KeyboardLayouts {
 public:
  // As InputInjector::Open.
  static Result<std::unique_ptr<KeyboardLayouts>> Open(const std::string& display = {});
  virtual ~KeyboardLayouts() = default;

  // The layouts the display has (the groups of its keymap), read anew.
  virtual std::vector<KeyboardLayoutId> List() = 0;
  // The layout of the program the user works in. X has one for the whole
  // display: the active group. 0 when it cannot be read.
  virtual KeyboardLayoutId Current() = 0;
  // Makes `layout` the one Translate() reads, with the keymap as it is now.
  // False (and nothing changed) when the display does not have it.
  virtual bool Activate(KeyboardLayoutId layout) = 0;
  // X keeps no layouts outside the display's keymap, so there is nothing to
  // load: activates the layout in use and returns it.
  virtual KeyboardLayoutId LoadAndActivate() = 0;
  // The key at set-1 scan code `scan_code` (no E0 prefix) in the activated
  // layout.
  virtual KeyText Translate(int scan_code) = 0;
};

// Which key types which text in the activated layout: every text one key
// produces with no modifier, mapped to the last scan code of 0..254 that
// produces it. `skipped` hears of every scan code that gives no text.
using TextToScanCode = std::map<std::u16string, int>;
TextToScanCode MapTextToScanCodes(KeyboardLayouts& layouts,
                                  const std::function<void(int scan_code, KeyText::Kind kind)>& skipped);

}  // namespace cv::platform
