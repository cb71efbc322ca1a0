// The display connection of the input code, the XKB keymap snapshot and the
// keyboard layouts of the display.
// Before any X header: Xlib defines Status as a macro.
#include "platform/input_injector.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/x11_input_keymap.h"

namespace cv::platform::x11input {

int OpenDisplay(const std::string& name, bool need_xtest, x11::DisplayPtr* out) {
  x11::DisplayPtr dpy = x11::OpenDisplay(name);
  if (!dpy) return ENODEV;
  int opcode = 0, event_base = 0, error_base = 0;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy.get(), &opcode, &event_base, &error_base, &major, &minor)) return ENOTSUP;
  if (need_xtest && !XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor)) return ENOTSUP;
  *out = std::move(dpy);
  return 0;
}

std::unique_ptr<Keymap> Keymap::Fetch(Display* dpy) {
  XkbDescPtr xkb = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!xkb) return nullptr;
  if (XkbGetNames(dpy, XkbKeyNamesMask | XkbKeyAliasesMask | XkbGroupNamesMask, xkb) != Success) {
    XkbFreeKeyboard(xkb, 0, True);
    return nullptr;
  }
  return std::unique_ptr<Keymap>(new Keymap(xkb));
}

Keymap::~Keymap() { XkbFreeKeyboard(xkb_, 0, True); }

KeyCode Keymap::ByName(const char* name) const {
  if (!xkb_->names || !xkb_->names->keys) return 0;
  char wanted[XkbKeyNameLength] = {};
  std::memcpy(wanted, name, std::min<size_t>(std::strlen(name), XkbKeyNameLength));
  for (int i = 0; i < xkb_->names->num_key_aliases && xkb_->names->key_aliases; ++i) {
    const XkbKeyAliasRec& alias = xkb_->names->key_aliases[i];
    if (std::memcmp(alias.alias, wanted, XkbKeyNameLength) == 0) {
      std::memcpy(wanted, alias.real, XkbKeyNameLength);
      break;
    }
  }
  for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
    if (std::memcmp(xkb_->names->keys[kc].name, wanted, XkbKeyNameLength) == 0) {
      return static_cast<KeyCode>(kc);
    }
  }
  return 0;
}

KeyCode Keymap::ByScanCode(uint8_t scan_code, bool extended) const {
  const char* name = ScanCodeKeyName(scan_code, extended);
  return name ? ByName(name) : 0;
}

KeySym Keymap::SymAt(KeyCode key, int group, int level) const {
  if (key < xkb_->min_key_code || key > xkb_->max_key_code) return NoSymbol;
  const int groups = XkbKeyNumGroups(xkb_, key);
  if (groups == 0) return NoSymbol;
  group %= groups;
  if (level >= XkbKeyGroupWidth(xkb_, key, group)) return NoSymbol;
  return XkbKeySymEntry(xkb_, key, level, group);
}

KeyCode Keymap::FindSym(KeySym sym, int group) const {
  if (sym == NoSymbol) return 0;
  for (int level = 0; level < XkbMaxShiftLevel; ++level) {
    for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
      if (SymAt(static_cast<KeyCode>(kc), group, level) == sym) return static_cast<KeyCode>(kc);
    }
  }
  return 0;
}

KeyCode Keymap::FindCharacter(uint32_t cp, int group) const {
  for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
    const KeySym sym = SymAt(static_cast<KeyCode>(kc), group, 0);
    if (sym != NoSymbol && KeySymCharacter(sym) == cp) return static_cast<KeyCode>(kc);
  }
  return 0;
}

std::vector<KeyCode> Keymap::SpareKeyCodes() const {
  std::vector<KeyCode> spare;
  for (int kc = xkb_->max_key_code; kc >= xkb_->min_key_code; --kc) {
    if (XkbKeyNumSyms(xkb_, kc) == 0) spare.push_back(static_cast<KeyCode>(kc));
  }
  return spare;
}

std::vector<Atom> Keymap::GroupNames() const {
  std::vector<Atom> names;
  if (!xkb_->names) return names;
  for (int g = 0; g < XkbNumKbdGroups && xkb_->names->groups[g] != None; ++g) {
    names.push_back(xkb_->names->groups[g]);
  }
  return names;
}

int ActiveGroup(Display* dpy) {
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return 0;
  return state.group;
}

namespace {

void AppendUtf16(uint32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

class X11KeyboardLayouts final : public KeyboardLayouts {
 public:
  explicit X11KeyboardLayouts(x11::DisplayPtr dpy) : dpy_(std::move(dpy)) {}

  std::vector<KeyboardLayoutId> List() override {
    std::vector<KeyboardLayoutId> ids;
    if (auto keymap = Keymap::Fetch(dpy_.get())) {
      for (Atom a : keymap->GroupNames()) ids.push_back(static_cast<KeyboardLayoutId>(a));
    }
    return ids;
  }

  KeyboardLayoutId Current() override {
    auto keymap = Keymap::Fetch(dpy_.get());
    if (!keymap) return 0;
    const std::vector<Atom> names = keymap->GroupNames();
    const size_t group = static_cast<size_t>(ActiveGroup(dpy_.get()));
    return group < names.size() ? static_cast<KeyboardLayoutId>(names[group]) : 0;
  }

  bool Activate(KeyboardLayoutId layout) override {
    auto keymap = Keymap::Fetch(dpy_.get());
    if (!keymap) return false;
    const std::vector<Atom> names = keymap->GroupNames();
    for (size_t g = 0; g < names.size(); ++g) {
      if (names[g] == layout) {
        keymap_ = std::move(keymap);
        group_ = static_cast<int>(g);
        return true;
      }
    }
    return false;
  }

  KeyboardLayoutId LoadAndActivate() override {
    keymap_ = Keymap::Fetch(dpy_.get());
    group_ = ActiveGroup(dpy_.get());
    if (!keymap_) return 0;
    const std::vector<Atom> names = keymap_->GroupNames();
    return static_cast<size_t>(group_) < names.size() ? static_cast<KeyboardLayoutId>(names[group_]) : 0;
  }

  KeyText Translate(int scan_code) override {
    KeyText result;
    if (!keymap_ || scan_code < 0 || scan_code > 0xFF) return result;
    const KeyCode key = keymap_->ByScanCode(static_cast<uint8_t>(scan_code), false);
    if (key == 0) return result;
    const KeySym sym = keymap_->SymAt(key, group_, 0);
    if (IsDeadKeySym(sym)) {
      result.kind = KeyText::Kind::kDeadKey;
      return result;
    }
    const uint32_t cp = sym == NoSymbol ? 0 : KeySymCharacter(sym);
    if (cp == 0) {
      result.kind = KeyText::Kind::kNoText;
      return result;
    }
    result.kind = KeyText::Kind::kText;
    AppendUtf16(cp, &result.text);
    return result;
  }

 private:
  x11::DisplayPtr dpy_;
  std::unique_ptr<Keymap> keymap_;
  int group_ = 0;
};

}  // namespace
}  // namespace cv::platform::x11input

namespace cv::platform {

TextToScanCode MapTextToScanCodes(KeyboardLayouts& layouts,
                                  const std::function<void(int scan_code, KeyText::Kind kind)>& skipped) {
  TextToScanCode map;
  for (int scan_code = 0; scan_code <= 254; ++scan_code) {
    KeyText key = layouts.Translate(scan_code);
    if (key.kind == KeyText::Kind::kText) {
      map[std::move(key.text)] = scan_code;
    } else if (skipped) {
      skipped(scan_code, key.kind);
    }
  }
  return map;
}

Result<std::unique_ptr<KeyboardLayouts>> KeyboardLayouts::Open(const std::string& display) {
  x11::DisplayPtr dpy;
  if (int err = x11input::OpenDisplay(display, false, &dpy)) {
    return Result<std::unique_ptr<KeyboardLayouts>>::Error(err);
  }
  return std::unique_ptr<KeyboardLayouts>(new x11input::X11KeyboardLayouts(std::move(dpy)));
}

}  // namespace cv::platform
