// Windows key numbers -> X keys. Scan codes name positions (XKB key names,
// which hold for every keycodes set the server may use); virtual-key codes
// name meanings (keysyms), except the VK_OEM_* keys whose meaning is the
// layout's and which are therefore found by position.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11_input_keymap.h"

namespace cv::platform::x11input {
namespace {

struct ScanName {
  uint8_t scan;
  const char* name;
};

// Set-1 scan codes without the E0 prefix.
constexpr ScanName kPlainKeys[] = {
    {0x01, "ESC"},  {0x02, "AE01"}, {0x03, "AE02"}, {0x04, "AE03"}, {0x05, "AE04"}, {0x06, "AE05"}, {0x07, "AE06"},
    {0x08, "AE07"}, {0x09, "AE08"}, {0x0A, "AE09"}, {0x0B, "AE10"}, {0x0C, "AE11"}, {0x0D, "AE12"}, {0x0E, "BKSP"},
    {0x0F, "TAB"},  {0x10, "AD01"}, {0x11, "AD02"}, {0x12, "AD03"}, {0x13, "AD04"}, {0x14, "AD05"}, {0x15, "AD06"},
    {0x16, "AD07"}, {0x17, "AD08"}, {0x18, "AD09"}, {0x19, "AD10"}, {0x1A, "AD11"}, {0x1B, "AD12"}, {0x1C, "RTRN"},
    {0x1D, "LCTL"}, {0x1E, "AC01"}, {0x1F, "AC02"}, {0x20, "AC03"}, {0x21, "AC04"}, {0x22, "AC05"}, {0x23, "AC06"},
    {0x24, "AC07"}, {0x25, "AC08"}, {0x26, "AC09"}, {0x27, "AC10"}, {0x28, "AC11"}, {0x29, "TLDE"}, {0x2A, "LFSH"},
    {0x2B, "BKSL"}, {0x2C, "AB01"}, {0x2D, "AB02"}, {0x2E, "AB03"}, {0x2F, "AB04"}, {0x30, "AB05"}, {0x31, "AB06"},
    {0x32, "AB07"}, {0x33, "AB08"}, {0x34, "AB09"}, {0x35, "AB10"}, {0x36, "RTSH"}, {0x37, "KPMU"}, {0x38, "LALT"},
    {0x39, "SPCE"}, {0x3A, "CAPS"}, {0x3B, "FK01"}, {0x3C, "FK02"}, {0x3D, "FK03"}, {0x3E, "FK04"}, {0x3F, "FK05"},
    {0x40, "FK06"}, {0x41, "FK07"}, {0x42, "FK08"}, {0x43, "FK09"}, {0x44, "FK10"}, {0x45, "NMLK"}, {0x46, "SCLK"},
    {0x47, "KP7"},  {0x48, "KP8"},  {0x49, "KP9"},  {0x4A, "KPSU"}, {0x4B, "KP4"},  {0x4C, "KP5"},  {0x4D, "KP6"},
    {0x4E, "KPAD"}, {0x4F, "KP1"},  {0x50, "KP2"},  {0x51, "KP3"},  {0x52, "KP0"},  {0x53, "KPDL"}, {0x56, "LSGT"},
    {0x57, "FK11"}, {0x58, "FK12"}, {0x64, "FK13"}, {0x65, "FK14"}, {0x66, "FK15"}, {0x67, "FK16"}, {0x68, "FK17"},
    {0x69, "FK18"}, {0x6A, "FK19"}, {0x6B, "FK20"}, {0x6C, "FK21"}, {0x6D, "FK22"}, {0x6E, "FK23"}, {0x70, "HKTG"},
    {0x73, "AB11"}, {0x76, "FK24"}, {0x79, "HENK"}, {0x7B, "MUHE"}, {0x7D, "AE13"},
};

// Scan codes with the E0 prefix.
constexpr ScanName kExtendedKeys[] = {
    {0x1C, "KPEN"}, {0x1D, "RCTL"}, {0x35, "KPDV"}, {0x37, "PRSC"}, {0x38, "RALT"}, {0x45, "NMLK"}, {0x47, "HOME"},
    {0x48, "UP"},   {0x49, "PGUP"}, {0x4B, "LEFT"}, {0x4D, "RGHT"}, {0x4F, "END"},  {0x50, "DOWN"}, {0x51, "PGDN"},
    {0x52, "INS"},  {0x53, "DELE"}, {0x5B, "LWIN"}, {0x5C, "RWIN"}, {0x5D, "MENU"},
};

struct VkSym {
  uint16_t vk;
  KeySym sym;
};

// Keys whose meaning is the same on every layout.
constexpr VkSym kVirtualKeys[] = {
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x0C, XK_Clear},
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape},
    {0x20, XK_space},
    {0x21, XK_Prior},
    {0x22, XK_Next},
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x25, XK_Left},
    {0x26, XK_Up},
    {0x27, XK_Right},
    {0x28, XK_Down},
    {0x29, XK_Select},
    {0x2A, XK_Print},
    {0x2B, XK_Execute},
    {0x2C, XK_Print},
    {0x2D, XK_Insert},
    {0x2E, XK_Delete},
    {0x2F, XK_Help},
    {0x5B, XK_Super_L},
    {0x5C, XK_Super_R},
    {0x5D, XK_Menu},
    {0x60, XK_KP_0},
    {0x61, XK_KP_1},
    {0x62, XK_KP_2},
    {0x63, XK_KP_3},
    {0x64, XK_KP_4},
    {0x65, XK_KP_5},
    {0x66, XK_KP_6},
    {0x67, XK_KP_7},
    {0x68, XK_KP_8},
    {0x69, XK_KP_9},
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},
};

// VK_OEM_* keys as a US keyboard has them.
constexpr VkSym kUsOemKeys[] = {
    {0xBA, XK_semicolon}, {0xBB, XK_equal},        {0xBC, XK_comma},      {0xBD, XK_minus},
    {0xBE, XK_period},    {0xBF, XK_slash},        {0xC0, XK_grave},      {0xDB, XK_bracketleft},
    {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe}, {0xE2, XK_less},
};

template <size_t N>
KeySym FindVk(const VkSym (&table)[N], uint16_t vk) {
  for (const VkSym& e : table) {
    if (e.vk == vk) return e.sym;
  }
  return NoSymbol;
}

}  // namespace

const char* ScanCodeKeyName(uint8_t scan_code, bool extended) {
  if (extended) {
    for (const ScanName& e : kExtendedKeys) {
      if (e.scan == scan_code) return e.name;
    }
    return nullptr;
  }
  for (const ScanName& e : kPlainKeys) {
    if (e.scan == scan_code) return e.name;
  }
  return nullptr;
}

KeySym VirtualKeySym(uint16_t virtual_key, uint8_t scan_code, bool extended) {
  if (virtual_key >= '0' && virtual_key <= '9') return XK_0 + (virtual_key - '0');
  if (virtual_key >= 'A' && virtual_key <= 'Z') return XK_a + (virtual_key - 'A');
  if (virtual_key >= 0x70 && virtual_key <= 0x87) return XK_F1 + (virtual_key - 0x70);
  switch (virtual_key) {
    case 0x0D:
      return extended ? XK_KP_Enter : XK_Return;
    // The generic modifier codes: the scan code or the E0 flag tells the side.
    case 0x10:
      return scan_code == 0x36 ? XK_Shift_R : XK_Shift_L;
    case 0x11:
      return extended ? XK_Control_R : XK_Control_L;
    case 0x12:
      return extended ? XK_Alt_R : XK_Alt_L;
    default:
      return FindVk(kVirtualKeys, virtual_key);
  }
}

KeySym UsOemKeySym(uint16_t virtual_key) { return FindVk(kUsOemKeys, virtual_key); }

KeySym CharacterKeySym(uint32_t cp) {
  // Of the control characters only those with a key of their own.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
    switch (cp) {
      case 0x08:
        return XK_BackSpace;
      case 0x09:
        return XK_Tab;
      case 0x0D:
        return XK_Return;
      case 0x1B:
        return XK_Escape;
      default:
        return NoSymbol;
    }
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return NoSymbol;
  return xkb_utf32_to_keysym(cp);
}

uint32_t KeySymCharacter(KeySym sym) { return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym)); }

// XK_dead_grave up to the last dead key keysymdef.h defines.
bool IsDeadKeySym(KeySym sym) { return sym >= XK_dead_grave && sym <= 0xfe93; }

}  // namespace cv::platform::x11input
