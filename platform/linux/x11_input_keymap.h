#pragma once
// Shared by the X11 input code: the display connection, the XKB keymap as
// one snapshot, and the tables from Windows key numbers to X keys.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace cv::platform::x11input {

// Opens `name` ($DISPLAY when empty) and checks for XKB (and XTest when
// `need_xtest`). ENODEV / ENOTSUP as in input_injector.h.
int OpenDisplay(const std::string& name, bool need_xtest, x11::DisplayPtr* out);

// The keyboard's XKB map with key names, aliases and group names, as it was
// when fetched.
class Keymap {
 public:
  static std::unique_ptr<Keymap> Fetch(Display* dpy);
  ~Keymap();
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  // Key code of the XKB key name (aliases resolved); 0 when there is none.
  KeyCode ByName(const char* name) const;
  // Key code at a set-1 scan code; 0 when the keyboard has no such key.
  KeyCode ByScanCode(uint8_t scan_code, bool extended) const;
  // The symbol at (group, level) of a key, NoSymbol when there is none.
  // A group past the key's last one wraps, as XKB does by default.
  KeySym SymAt(KeyCode key, int group, int level) const;
  // A key that has `sym` in `group`, looking at level 0 of every key first;
  // 0 when none.
  KeyCode FindSym(KeySym sym, int group) const;
  // A key that types code point `cp` at level 0 of `group`; 0 when none.
  KeyCode FindCharacter(uint32_t cp, int group) const;
  // The key codes without any symbol, highest first, for a character the
  // layout lacks.
  std::vector<KeyCode> SpareKeyCodes() const;
  // Group name atoms in group order (the layouts).
  std::vector<Atom> GroupNames() const;

 private:
  explicit Keymap(XkbDescPtr xkb) : xkb_(xkb) {}
  XkbDescPtr xkb_;
};

// The effective group of the core keyboard; 0 when it cannot be read.
int ActiveGroup(Display* dpy);

// XKB key name of a set-1 scan code; nullptr when the table has none.
const char* ScanCodeKeyName(uint8_t scan_code, bool extended);

// The symbol a Windows virtual-key code stands for, when its meaning does not
// depend on the layout (the scan code and extended flag pick left or right
// and keypad variants); NoSymbol otherwise.
KeySym VirtualKeySym(uint16_t virtual_key, uint8_t scan_code, bool extended);
// For the layout-dependent keys (VK_OEM_*): what they mean on a US keyboard,
// used when the key cannot be found by position; NoSymbol otherwise.
KeySym UsOemKeySym(uint16_t virtual_key);

// The keysym that types `cp`, NoSymbol for what no key can type.
KeySym CharacterKeySym(uint32_t cp);
// The text of a keysym as a code point, 0 for none.
uint32_t KeySymCharacter(KeySym sym);
bool IsDeadKeySym(KeySym sym);

}  // namespace cv::platform::x11input
