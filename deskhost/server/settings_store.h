#pragma once
// deskhost's settings store: the profile operations (read and write an
// integer, a text and a binary value, reads with a default) bound to the
// product key "Software\Corvantel Inc.\Corvantel Vuruze Server" of the user
// hive. deskhost runs as the console user, so the user's own hive is the
// console user's: nothing to impersonate. Every call opens the hive afresh and
// keeps no cache; any thread may call.
//
// Values of the product key, user hive (who writes / who reads; default):
//   Port              DWORD   Network page / UI, core; 0 = unset (then 6783 is
//                             stored) on the Network page, 6783 on the Status page
//   PW                BINARY  Security page (SHA-1, 20 bytes) / auth; missing or
//                             not 20 bytes = no password (account_cipher.h)
//   ProxyEnable       DWORD   nobody / UI; 0
//   ProxyMail         SZ      Network page / main window; ""
//   ProxyPW           BINARY  Network page (AES-128, 16 x blocks) / main window
//   AutoStart         DWORD   Settings page / main window; -1 = unset: 1 stored
//   AutoMute          DWORD   Settings page / UI; -1 = unset: stored per system
//   ScreenLock        DWORD   Settings page / UI; -1 = unset: 0 stored; 0 at a
//                             session's end
//   MuteStatus        DWORD   muting code (1 muted, 0 restored) / start-up; -1
//   SoundDevName      SZ      Settings page / Settings page; ""
//   SoundDevice       SZ      Settings page / audpump (not read by deskhost)
//   FirstTimeMonitor  DWORD   main window (0 after the trial start) / main window; 1
//   FirstTimeMinimize DWORD   main window (0 after the notice) / main window; 1
//   HideWidnow        DWORD   deskhost's start-up (1 every start) / bootwatch
//                             (1 = start hidden; anything else or missing: not)
//   UPNPEnabled       DWORD   natmap / Status page; 0
//   UPNPRIP           DWORD   natmap / Status page, only when UPNPEnabled; 0
//   ServerUUID        BINARY  server core (16 bytes), directly through the hive
//   EnableOveralppingAcks DWORD  nobody / vidpump: on only when a DWORD equal to 1
//   ExecPath          SZ      nobody / bootwatch; default the deskhost file name
// Also in the user hive: the first subkey of "Identities" (read by the core).
// System hive, same key path (written by the administrator only):
//   VideoQuality      DWORD   vidpump in WAN mode; missing or 0: 32
//   CommPlugins\<name>  @ SZ  plug-in notifier: path of each plug-in
//   AccountKeyText    SZ      account cipher's key text (account_cipher.h)
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_hive.h"

namespace cv::deskhost {

// Names set once on the application object: the product key lies at
// "Software\<application key>\<profile>".
inline constexpr std::string_view kAppKeyName = "Corvantel Inc.";
inline constexpr std::string_view kProfileName = "Corvantel Vuruze Server";

// What the reads above return for "unset" (their default of -1).
inline constexpr uint32_t kProfileUnset = 0xffffffffu;
inline constexpr uint32_t kDefaultControlPort = 6783;

// The values above by name and type: a name reaches only the reads and
// writes of its type.
struct IntSetting {
  std::string_view name;
};
struct TextSetting {
  std::string_view name;
};
struct BinarySetting {
  std::string_view name;
};

namespace setting {
inline constexpr IntSetting kPort{"Port"};
inline constexpr BinarySetting kPassword{"PW"};
inline constexpr IntSetting kProxyEnable{"ProxyEnable"};
inline constexpr TextSetting kProxyMail{"ProxyMail"};
inline constexpr BinarySetting kProxyPassword{"ProxyPW"};
inline constexpr IntSetting kAutoStart{"AutoStart"};
inline constexpr IntSetting kAutoMute{"AutoMute"};
inline constexpr IntSetting kScreenLock{"ScreenLock"};
inline constexpr IntSetting kMuteStatus{"MuteStatus"};
inline constexpr TextSetting kSoundDevName{"SoundDevName"};
inline constexpr IntSetting kFirstTimeMonitor{"FirstTimeMonitor"};
inline constexpr IntSetting kFirstTimeMinimize{"FirstTimeMinimize"};
inline constexpr IntSetting kHideWindow{"HideWidnow"};  // spelt as stored
inline constexpr IntSetting kUpnpEnabled{"UPNPEnabled"};
inline constexpr IntSetting kUpnpRemoteIp{"UPNPRIP"};
// Not written by deskhost: how long the window waits for a notification
// area, and the command that locks the screen.
inline constexpr IntSetting kTrayWaitSeconds{"TrayWaitSeconds"};
inline constexpr TextSetting kLockCommand{"LockCommand"};
}  // namespace setting

// An open product key: which hive and which key path. Holds no system
// resource; nothing to close.
struct ConsoleProfileKey {
  platform::SettingsHive hive;
  std::string path;
};

// The product key of the user hive, created when missing; nullopt when it
// cannot be opened or created.
std::optional<ConsoleProfileKey> GetConsoleAppRegistryKey();
// The same key reached through the empty section name.
std::optional<ConsoleProfileKey> GetConsoleSectionKey();

// The stored value when it fits in four bytes (of any type, zero-extended),
// else `default_value`.
uint32_t GetConsoleProfileInt(std::string_view name, uint32_t default_value);
// The stored value read as UTF-16LE up to its first NUL, as UTF-8; the default
// when the key cannot be opened or the value is missing.
std::string GetConsoleProfileString(std::string_view name, std::string_view default_value);
// True with the value's bytes in *data; false with *data empty when the key
// cannot be opened or the value is missing.
bool GetConsoleProfileBinary(std::string_view name, std::vector<uint8_t>* data);

// Each write returns true when the value was stored, false when the key
// cannot be opened or the store fails.
bool WriteConsoleProfileInt(std::string_view name, uint32_t value);
// An SZ of (UTF-16 units + 1) x 2 bytes; nullopt deletes the value.
bool WriteConsoleProfileString(std::string_view name, std::optional<std::string_view> text);
bool WriteConsoleProfileBinary(std::string_view name, std::span<const uint8_t> data);

// The same, by typed name.
inline uint32_t GetConsoleProfileInt(IntSetting setting, uint32_t default_value) {
  return GetConsoleProfileInt(setting.name, default_value);
}
inline std::string GetConsoleProfileString(TextSetting setting, std::string_view default_value) {
  return GetConsoleProfileString(setting.name, default_value);
}
inline bool GetConsoleProfileBinary(BinarySetting setting, std::vector<uint8_t>* data) {
  return GetConsoleProfileBinary(setting.name, data);
}
inline bool WriteConsoleProfileInt(IntSetting setting, uint32_t value) {
  return WriteConsoleProfileInt(setting.name, value);
}
inline bool WriteConsoleProfileString(TextSetting setting, std::optional<std::string_view> text) {
  return WriteConsoleProfileString(setting.name, text);
}
inline bool WriteConsoleProfileBinary(BinarySetting setting, std::span<const uint8_t> data) {
  return WriteConsoleProfileBinary(setting.name, data);
}

}  // namespace cv::deskhost
