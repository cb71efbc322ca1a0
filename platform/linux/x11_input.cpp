// InputInjector on XTest, with the XKB keymap to find the keys.
// Before any X header: Xlib defines Status as a macro.
#include "platform/input_injector.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/x11_input_keymap.h"

namespace cv::platform::x11input {
namespace {

constexpr int kWheelDelta = 120;  // one notch
constexpr unsigned kButtonLeft = 1, kButtonRight = 3;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// 0..65535 over `size` pixels -> a pixel; the rounding makes it the inverse of
// trunc(pixel * 65535 / size), which is how the viewers' positions arrive.
int32_t NormalizedToPixel(uint32_t value, int32_t size) {
  if (size <= 0) return 0;
  const int64_t pixel = (static_cast<int64_t>(value) * size + 32767) / 65535;
  return static_cast<int32_t>(std::clamp<int64_t>(pixel, 0, size - 1));
}

// The spare key codes that injectors of this process hold bound right now.
// A binding stays after its key came up: a client that reads the changed
// mapping only later (a busy machine) must still find the character there.
// It is reused for the same character, and an injector rotates over a few of
// them, rebinding the one used longest ago. The injector gives its bindings
// back when it goes; a program that ends with _exit runs no destructor, so
// its exit path gives them back through ReleaseSpareKeyCodes over a
// connection of its own. A bound key goes down, comes up and is bound or
// given back only under the lock, so once that release began no key of ours
// is bound or held.
class SpareKeyRegistry {
 public:
  static SpareKeyRegistry& Get() {
    static SpareKeyRegistry* registry = new SpareKeyRegistry();  // used until _exit
    return *registry;
  }

  // Presses the key `owner` has bound to `sym`, when the server's map
  // (`keymap`, fetched since our last change) still has it there. Else, when
  // `may_bind`, binds `sym` to a spare key code on both levels, so Shift or
  // Caps Lock change nothing, and presses it. The key pressed; 0, with
  // nothing bound or pressed, when there is none, the binding fails or the
  // process is ending.
  KeyCode Press(Display* dpy, const void* owner, KeySym sym, const Keymap& keymap, bool may_bind) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return 0;
    const std::string name = DisplayString(dpy);
    // A binding the map lost (a new layout) is no longer ours to clear.
    std::erase_if(bound_, [&](const Bound& b) {
      return b.owner == owner && b.display == name && !b.down && keymap.SymAt(b.key, 0, 0) != b.sym;
    });
    auto it = std::find_if(bound_.begin(), bound_.end(),
                           [&](const Bound& b) { return b.owner == owner && b.display == name && b.sym == sym; });
    if (it == bound_.end()) {
      if (!may_bind) return 0;
      it = Bind(dpy, owner, name, sym, keymap);
      if (it == bound_.end()) return 0;
    }
    it->down = true;
    it->last_use = ++uses_;
    PressKey(dpy, it->key, true);
    return it->key;
  }

  // Presses a key bound before again; false once the ending process gave it back.
  bool PressAgain(Display* dpy, KeyCode key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Find(dpy, key);
    if (it == bound_.end()) return false;
    it->down = true;
    PressKey(dpy, key, true);
    return true;
  }

  // Lets the key up and keeps its binding, unless the ending process already
  // gave it back.
  void Release(Display* dpy, KeyCode key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Find(dpy, key);
    if (it == bound_.end()) return;
    it->down = false;
    PressKey(dpy, key, false);
  }

  // Lets up and gives back every key `owner` bound.
  void ReleaseOwned(Display* dpy, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(bound_, [&](const Bound& b) {
      if (b.owner != owner) return false;
      if (b.down) PressKey(dpy, b.key, false);
      ClearIfOurs(dpy, b);
      return true;
    });
  }

  void ReleaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const Bound& b : bound_) {
      x11::DisplayPtr dpy = x11::OpenDisplay(b.display);
      if (!dpy) continue;
      x11::XErrorTrap trap(dpy.get());
      PressKey(dpy.get(), b.key, false);
      ClearIfOurs(dpy.get(), b);
      trap.Error();
    }
    bound_.clear();
  }

 private:
  // Bindings one injector keeps at most; past that the one used longest ago
  // is bound anew.
  static constexpr size_t kMaxBoundPerOwner = 4;

  struct Bound {
    std::string display;
    const void* owner;
    KeyCode key;
    KeySym sym;
    bool down = false;
    uint64_t last_use = 0;
  };

  // A key for `sym`: a spare key code no injector holds, or the owner's
  // binding used longest ago and not held down. end() when none is left or
  // the binding failed.
  std::vector<Bound>::iterator Bind(Display* dpy, const void* owner, const std::string& name, KeySym sym,
                                    const Keymap& keymap) {
    size_t owned = 0;
    auto oldest = bound_.end();
    for (auto it = bound_.begin(); it != bound_.end(); ++it) {
      if (it->owner != owner || it->display != name) continue;
      ++owned;
      if (!it->down && (oldest == bound_.end() || it->last_use < oldest->last_use)) oldest = it;
    }
    KeyCode key = 0;
    if (owned < kMaxBoundPerOwner || oldest == bound_.end()) {
      for (KeyCode spare : keymap.SpareKeyCodes()) {
        if (Find(dpy, spare) == bound_.end()) {
          key = spare;
          break;
        }
      }
    }
    if (key == 0) {
      if (oldest == bound_.end()) return bound_.end();
      key = oldest->key;
      bound_.erase(oldest);
    }
    KeySym syms[2] = {sym, sym};
    x11::XErrorTrap trap(dpy);
    XChangeKeyboardMapping(dpy, key, 2, syms, 1);
    if (trap.Error() != 0) {
      // The error may belong to an earlier request and the binding to have
      // taken effect: clear it either way.
      Clear(dpy, key);
      return bound_.end();
    }
    bound_.push_back({name, owner, key, sym});
    return std::prev(bound_.end());
  }

  std::vector<Bound>::iterator Find(Display* dpy, KeyCode key) {
    const std::string name = DisplayString(dpy);
    return std::find_if(bound_.begin(), bound_.end(),
                        [&](const Bound& b) { return b.key == key && b.display == name; });
  }

  static void PressKey(Display* dpy, KeyCode key, bool down) {
    XTestFakeKeyEvent(dpy, key, down ? True : False, CurrentTime);
    XFlush(dpy);
  }

  // Only while it still types what we bound: a new layout may have put a
  // key of its own there.
  static void ClearIfOurs(Display* dpy, const Bound& b) {
    int per_key = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, b.key, 1, &per_key);
    const bool ours = syms && per_key > 0 && syms[0] == b.sym;
    if (syms) XFree(syms);
    if (ours) Clear(dpy, b.key);
  }

  static void Clear(Display* dpy, KeyCode key) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy, key, 1, &none, 1);
    XFlush(dpy);
  }

  std::mutex mutex_;
  bool closed_ = false;
  uint64_t uses_ = 0;
  std::vector<Bound> bound_;
};

class X11InputInjector final : public InputInjector {
 public:
  explicit X11InputInjector(x11::DisplayPtr dpy) : dpy_(std::move(dpy)) {
    XkbSelectEvents(dpy_.get(), XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  }

  ~X11InputInjector() override {
    // Nothing stays pressed or bound once the injector is gone.
    for (const auto& [unit, held] : held_characters_) ReleaseCharacterKey(held);
    SpareKeyRegistry::Get().ReleaseOwned(dpy_.get(), this);
    XSync(dpy_.get(), False);
  }

  void MoveAbsolute(uint32_t x, uint32_t y) override {
    const DesktopSize desk = Desktop();
    XTestFakeMotionEvent(dpy_.get(), DefaultScreen(dpy_.get()), NormalizedToPixel(x, desk.width),
                         NormalizedToPixel(y, desk.height), CurrentTime);
    XFlush(dpy_.get());
  }

  void MoveRelative(int32_t dx, int32_t dy) override {
    XTestFakeRelativeMotionEvent(dpy_.get(), dx, dy, CurrentTime);
    XFlush(dpy_.get());
  }

  void Button(MouseButton button, bool down) override {
    XTestFakeButtonEvent(dpy_.get(), button == MouseButton::kLeft ? kButtonLeft : kButtonRight, down ? True : False,
                         CurrentTime);
    XFlush(dpy_.get());
  }

  void Wheel(int32_t amount) override { Spin(&wheel_rest_, amount, kWheelUp, kWheelDown); }
  void HorizontalWheel(int32_t amount) override { Spin(&hwheel_rest_, amount, kWheelRight, kWheelLeft); }

  Result<PointerPoint> PointerPosition() override {
    Window root_return = None, child = None;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(dpy_.get(), DefaultRootWindow(dpy_.get()), &root_return, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask)) {
      return Result<PointerPoint>::Error(ENODEV);
    }
    return PointerPoint{root_x, root_y};
  }

  DesktopSize Desktop() override {
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy_.get(), DefaultRootWindow(dpy_.get()), &root, &x, &y, &width, &height, &border, &depth)) {
      return {};
    }
    return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
  }

  bool Key(uint16_t virtual_key, uint8_t scan_code, bool extended, bool up) override {
    const Keymap* keymap = CurrentKeymap();
    if (!keymap) return false;
    const int group = ActiveGroup(dpy_.get());
    KeyCode key = keymap->FindSym(VirtualKeySym(virtual_key, scan_code, extended), group);
    if (key == 0) key = keymap->ByScanCode(scan_code, extended);
    if (key == 0) key = keymap->FindSym(UsOemKeySym(virtual_key), group);
    return SendKey(key, up);
  }

  bool KeyByScanCode(uint8_t scan_code, bool extended, bool up) override {
    const Keymap* keymap = CurrentKeymap();
    return keymap && SendKey(keymap->ByScanCode(scan_code, extended), up);
  }

  bool Character(char16_t code_unit, bool up) override {
    if (up) {
      auto it = held_characters_.find(code_unit);
      if (it == held_characters_.end()) return IsHighSurrogate(code_unit);  // a first half holds no key
      ReleaseCharacterKey(it->second);
      held_characters_.erase(it);
      XFlush(dpy_.get());
      return true;
    }
    uint32_t cp = code_unit;
    if (IsHighSurrogate(code_unit)) {
      pending_high_ = code_unit;  // typed with the second half
      return true;
    }
    if (IsLowSurrogate(code_unit)) {
      if (pending_high_ == 0) return false;
      cp = 0x10000 + ((static_cast<uint32_t>(pending_high_) - 0xD800) << 10) + (code_unit - 0xDC00);
    }
    pending_high_ = 0;
    const KeySym sym = CharacterKeySym(cp);
    if (sym == NoSymbol) return false;

    HeldCharacter held;
    auto again = held_characters_.find(code_unit);
    if (again != held_characters_.end()) {
      held = again->second;  // a repeat of a character still held
      if (held.bound) return SpareKeyRegistry::Get().PressAgain(dpy_.get(), held.key);
    } else {
      const Keymap* keymap = CurrentKeymap();
      if (!keymap) return false;
      // A key we bound to it before comes first: the layout's search would
      // find that key too, and the press must go through the registry.
      SpareKeyRegistry& spare = SpareKeyRegistry::Get();
      held.key = spare.Press(dpy_.get(), this, sym, *keymap, false);
      held.bound = held.key != 0;
      if (!held.bound) held.key = keymap->FindCharacter(cp, ActiveGroup(dpy_.get()));
      if (held.key == 0) {
        held.key = spare.Press(dpy_.get(), this, sym, *keymap, true);
        if (held.key == 0) return false;
        held.bound = true;
        keymap_stale_ = true;
      }
      if (held.bound) {
        held_characters_[code_unit] = held;
        return true;
      }
    }
    XTestFakeKeyEvent(dpy_.get(), held.key, True, CurrentTime);
    XFlush(dpy_.get());
    held_characters_[code_unit] = held;
    return true;
  }

 private:
  struct HeldCharacter {
    KeyCode key = 0;
    bool bound = false;  // a spare key code bound to the character
  };

  // The keymap, fetched again after the server said it changed.
  const Keymap* CurrentKeymap() {
    Display* d = dpy_.get();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);  // MappingNotify or the XKB map changes selected above
      keymap_stale_ = true;
    }
    if (keymap_stale_ || !keymap_) {
      keymap_ = Keymap::Fetch(d);
      keymap_stale_ = false;
    }
    return keymap_.get();
  }

  bool SendKey(KeyCode key, bool up) {
    if (key == 0) return false;
    XTestFakeKeyEvent(dpy_.get(), key, up ? False : True, CurrentTime);
    XFlush(dpy_.get());
    return true;
  }

  void ReleaseCharacterKey(const HeldCharacter& held) {
    if (held.bound) {
      SpareKeyRegistry::Get().Release(dpy_.get(), held.key);
    } else {
      XTestFakeKeyEvent(dpy_.get(), held.key, False, CurrentTime);
    }
  }

  void Spin(int32_t* rest, int32_t amount, unsigned forward, unsigned back) {
    int64_t total = static_cast<int64_t>(*rest) + amount;
    for (; total >= kWheelDelta; total -= kWheelDelta) Click(forward);
    for (; total <= -kWheelDelta; total += kWheelDelta) Click(back);
    *rest = static_cast<int32_t>(total);
    XFlush(dpy_.get());
  }

  void Click(unsigned button) {
    XTestFakeButtonEvent(dpy_.get(), button, True, CurrentTime);
    XTestFakeButtonEvent(dpy_.get(), button, False, CurrentTime);
  }

  x11::DisplayPtr dpy_;
  std::unique_ptr<Keymap> keymap_;
  bool keymap_stale_ = true;
  std::map<char16_t, HeldCharacter> held_characters_;
  char16_t pending_high_ = 0;
  int32_t wheel_rest_ = 0;
  int32_t hwheel_rest_ = 0;
};

}  // namespace
}  // namespace cv::platform::x11input

namespace cv::platform {

Result<std::unique_ptr<InputInjector>> InputInjector::Open(const std::string& display) {
  x11::DisplayPtr dpy;
  if (int err = x11input::OpenDisplay(display, true, &dpy)) {
    return Result<std::unique_ptr<InputInjector>>::Error(err);
  }
  return std::unique_ptr<InputInjector>(new x11input::X11InputInjector(std::move(dpy)));
}

void ReleaseSpareKeyCodes() { x11input::SpareKeyRegistry::Get().ReleaseAll(); }

}  // namespace cv::platform
