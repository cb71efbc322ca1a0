#pragma once
// The registry stand-in: a typed settings hive in a readable text file.
//   user hive:   ${XDG_CONFIG_HOME:-~/.config}/corvantel-vuruze/user.hive
//   system hive: /etc/corvantel-vuruze/machine.hive, or $CV_MACHINE_HIVE
// Key and value names match without regard to case. Values keep their raw
// bytes as the registry would: DWORD 4 bytes little-endian, SZ UTF-16LE with
// the terminating NUL, BINARY as given; reading a value as another type sees
// those bytes. Every read parses the file afresh (no cache). Every write locks,
// re-reads, applies its one change and renames a fsynced temporary file over
// the hive, so a reader sees the old or the new file and concurrent writers
// from several processes lose nothing. A file that does not parse is renamed
// aside (never overwritten) with one log line on stderr; the hive then counts
// as empty.
//
// The file format (see docs/hive.md), UTF-8, one item a line:
//   # corvantel-vuruze hive 1
//   [Software\Corvantel Inc.\Corvantel Vuruze Server]
//   "Port" dword 6783
//   "PW" binary 5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8
//   "ProxyMail" sz "user@example.com"
//   @ sz "default value of the key"
// Any line that does not parse makes the whole file not parse: a hive is never
// read in part and then rewritten without the lines it skipped.
//
// Limits: a hive file holds at most kMaxHiveBytes, a value at most
// kMaxValueBytes; a write that would pass either is refused. A hive file or
// its directory that is a symbolic link is refused (reads see it as empty).
// So is one that another user could have written: a file or directory
// writable by group or others, a user hive file that is not the user's own,
// a directory or system hive file owned by neither the user nor root. Such a
// hive is neither read (one line on stderr; it counts as empty, so no stored
// password) nor written.
// Only ASCII letters are matched without regard to case.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

inline constexpr std::string_view kProductKey = "Software\\Corvantel Inc.\\Corvantel Vuruze Server";

inline constexpr size_t kMaxHiveBytes = 1024 * 1024;
inline constexpr size_t kMaxValueBytes = 256 * 1024;

enum class HiveType { kDword, kSz, kBinary };

// Who may read the file: the user hive is private (file 0600, new directories
// 0700); the system hive is read by every user's programs (file 0644, new
// directories 0755) and written only by its administrator.
enum class HiveScope { kPrivate, kShared };

struct HiveValue {
  HiveType type = HiveType::kBinary;
  std::vector<uint8_t> data;  // raw bytes as described above
};

class SettingsHive {
 public:
  static std::string UserHivePath();
  static std::string SystemHivePath();
  static SettingsHive User() { return SettingsHive(UserHivePath()); }
  static SettingsHive System() { return SettingsHive(SystemHivePath(), HiveScope::kShared); }

  explicit SettingsHive(std::string path, HiveScope scope = HiveScope::kPrivate)
      : path_(std::move(path)), scope_(scope) {}
  const std::string& path() const { return path_; }
  HiveScope scope() const { return scope_; }

  // Reads; nullopt when the value (or the hive) is missing.
  std::optional<HiveValue> Get(std::string_view key, std::string_view name) const;
  // A value of at most four bytes of any type, zero-extended; nullopt for a
  // missing or longer value (the registry's four-byte read).
  std::optional<uint32_t> GetDword(std::string_view key, std::string_view name) const;
  // An SZ value (or any value read as UTF-16LE) up to its first NUL, as UTF-8.
  std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
  std::optional<std::vector<uint8_t>> GetBinary(std::string_view key, std::string_view name) const;

  bool KeyExists(std::string_view key) const;
  std::vector<std::string> SubKeys(std::string_view key) const;     // direct children
  std::vector<std::string> ValueNames(std::string_view key) const;  // "" is the default value

  // Writes; false when the hive cannot be written or the value cannot be
  // stored (reason on stderr): a DWORD must be 4 bytes, an SZ well-formed
  // UTF-16LE ending in its NUL (SetString refuses text that is not UTF-8).
  // Deleting a missing value, or creating an existing key, is a success.
  bool Set(std::string_view key, std::string_view name, const HiveValue& value);
  bool SetDword(std::string_view key, std::string_view name, uint32_t value);
  bool SetString(std::string_view key, std::string_view name, std::string_view utf8);
  bool SetBinary(std::string_view key, std::string_view name, const std::vector<uint8_t>& data);
  bool Delete(std::string_view key, std::string_view name);
  bool CreateKey(std::string_view key);

 private:
  std::string path_;
  HiveScope scope_ = HiveScope::kPrivate;
};

}  // namespace cv::platform
