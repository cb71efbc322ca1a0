#include "platform/settings_hive.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>

#include "platform/settings_hive_text.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace cv::platform {
namespace {

using hive_text::Document;

// One line on stderr; control characters from names or paths are shown as
// \xHH so that a line stays one line.
void Log(const std::string& path, const std::string& what) {
  std::string line;
  for (const char ch : "settings hive: " + path + ": " + what) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      line += buf;
    } else {
      line += ch;
    }
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// For troubles a reader meets on every read (a symlink, an unreadable file):
// one line per process, not one per read.
void LogOnce(const std::string& path, const std::string& what) {
  static std::mutex mu;
  static std::set<std::string> seen;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!seen.insert(path + "\n" + what).second) return;
  }
  Log(path, what);
}

std::string ErrnoText(int err) { return std::strerror(err); }

// The directory and the file name of a hive path.
struct Place {
  std::string dir;
  std::string name;
  std::string lock_name() const { return name + ".lock"; }
  std::string temp_name() const { return name + ".tmp"; }
};

Place SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

mode_t FileMode(HiveScope scope) { return scope == HiveScope::kShared ? 0644 : 0600; }
mode_t DirMode(HiveScope scope) { return scope == HiveScope::kShared ? 0755 : 0700; }

int RetryEintr(const std::function<int()>& call) {
  int r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// Opens the hive's directory without following a symlink in its last part.
UniqueFd OpenDir(const std::string& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Creates the missing directories of `dir` (parents too) with `mode`.
void MakeDirs(const std::string& dir, mode_t mode) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), mode) == 0) ::chmod(part.c_str(), mode);  // exact, whatever the umask
  }
}

// The directory for a write, created when missing. A private hive's must be
// this user's own 0700 directory (as every per-user directory here); neither
// may be a symlink.
Result<UniqueFd> OpenDirForWrite(const std::string& path, const Place& place, HiveScope scope) {
  if (scope == HiveScope::kPrivate) {
    MakeDirs(SplitPath(place.dir).dir, DirMode(scope));
    if (Status s = EnsurePrivateDir(place.dir); !s) {
      Log(path, "refusing to write: " + place.dir +
                    (s.error == EPERM ? " is not a private directory of this user (0700, no symlink)"
                                      : ": " + ErrnoText(s.error)));
      return Result<UniqueFd>::Error(s.error);
    }
  }
  UniqueFd fd = OpenDir(place.dir);
  if (!fd.valid() && errno == ENOENT) {
    MakeDirs(place.dir, DirMode(scope));
    fd = OpenDir(place.dir);
  }
  if (!fd.valid()) {
    const int err = errno;
    Log(path, (err == ELOOP || err == ENOTDIR)
                  ? "refusing to write: " + place.dir + " is a symbolic link or not a directory"
                  : "cannot open " + place.dir + ": " + ErrnoText(err));
    return Result<UniqueFd>::Error(err);
  }
  return fd;
}

// Why a hive's directory or file must not be trusted, or "" when it may be:
// whoever else could write either could plant values (a PW of their own), so
// neither may be writable by group or others (as ssh asks of its files). A
// private hive's file must be this user's own, its directory this user's or
// root's; the system hive and its directory belong to root (or, when a test
// or an administrator points it elsewhere, to the user reading it).
std::string Distrust(const struct stat& st, HiveScope scope, bool is_file) {
  const uid_t me = ::geteuid();
  const bool owner_ok = st.st_uid == me || (st.st_uid == 0 && (scope == HiveScope::kShared || !is_file));
  char text[128];
  if (!owner_ok) {
    std::snprintf(text, sizeof text, "is owned by uid %u, not by %s", static_cast<unsigned>(st.st_uid),
                  scope == HiveScope::kPrivate && is_file ? "this user" : "this user or root");
    return text;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::snprintf(text, sizeof text, "is writable by group or others (mode %04o)",
                  static_cast<unsigned>(st.st_mode & 07777));
    return text;
  }
  return {};
}

// The hive's directory as Distrust judges it; "" when it may be trusted.
std::string DistrustDir(int dirfd, const Place& place, HiveScope scope) {
  struct stat st {};
  if (::fstat(dirfd, &st) != 0) return "its directory cannot be examined: " + ErrnoText(errno);
  const std::string why = Distrust(st, scope, false);
  return why.empty() ? why : "its directory " + place.dir + " " + why;
}

enum class FileState { kOk, kMissing, kBad, kRefused };

struct Loaded {
  FileState state = FileState::kMissing;
  Document doc;
  std::string problem;  // why kBad or kRefused
};

// Reads and parses the hive file in `dirfd`; never follows a symlink, never
// reads more than the cap, never reads a file Distrust refuses.
Loaded LoadFile(int dirfd, const std::string& name, HiveScope scope) {
  Loaded out;
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ENOENT) return out;
    out.state = FileState::kRefused;
    out.problem = err == ELOOP ? "is a symbolic link; refusing it" : "cannot be opened: " + ErrnoText(err);
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.state = FileState::kRefused;
    out.problem = "is not a regular file; refusing it";
    return out;
  }
  if (std::string why = Distrust(st, scope, true); !why.empty()) {
    out.state = FileState::kRefused;
    out.problem = why + "; refusing it";
    return out;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = RetryEintr([&] { return static_cast<int>(::read(fd.get(), buf, sizeof buf)); });
    if (n < 0) {
      out.state = FileState::kRefused;
      out.problem = "cannot be read: " + ErrnoText(errno);
      return out;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxHiveBytes) {
      out.state = FileState::kBad;
      out.problem = "larger than " + std::to_string(kMaxHiveBytes) + " bytes";
      return out;
    }
  }
  hive_text::ParseError error;
  if (!hive_text::Parse(text, &out.doc, &error)) {
    out.state = FileState::kBad;
    out.problem = "line " + std::to_string(error.line) + ": " + error.reason;
    out.doc = Document();
    return out;
  }
  out.state = FileState::kOk;
  return out;
}

// Takes the writers' lock: flock on "<hive>.lock" beside the hive. Released
// when the descriptor closes (also when the process dies).
UniqueFd Lock(int dirfd, const Place& place, HiveScope scope) {
  UniqueFd fd(::openat(dirfd, place.lock_name().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                       FileMode(scope)));
  if (!fd.valid()) return fd;
  if (RetryEintr([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) return UniqueFd();
  return fd;
}

// Under the lock: renames a hive that does not parse to
// "<hive>.bad-YYYYmmdd-HHMMSS[-N]", never replacing an earlier one.
void MoveAside(int dirfd, const std::string& path, const Place& place, const std::string& problem) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  for (int n = 0; n < 100; ++n) {
    std::string aside = place.name + ".bad-" + stamp + (n ? "-" + std::to_string(n) : "");
    if (::renameat2(dirfd, place.name.c_str(), dirfd, aside.c_str(), RENAME_NOREPLACE) == 0) {
      ::fsync(dirfd);
      Log(path, "does not parse (" + problem + "); moved aside to " + aside + "; starting empty");
      return;
    }
    if (errno == EEXIST) continue;
    LogOnce(path,
            "does not parse (" + problem + "); cannot move it aside: " + ErrnoText(errno) + "; reading it as empty");
    return;
  }
  LogOnce(path, "does not parse (" + problem + "); no free name to move it aside; reading it as empty");
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Under the lock: writes the temporary file, syncs it, renames it over the
// hive and syncs the directory, so the hive is the old or the new file.
bool ReplaceFile(int dirfd, const std::string& path, const Place& place, HiveScope scope, const std::string& text) {
  const std::string temp = place.temp_name();
  ::unlinkat(dirfd, temp.c_str(), 0);  // left by a writer that died; we hold the lock
  UniqueFd fd(
      ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, FileMode(scope)));
  if (!fd.valid()) {
    Log(path, "cannot create " + temp + ": " + ErrnoText(errno));
    return false;
  }
  ::fchmod(fd.get(), FileMode(scope));
  if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
    Log(path, "cannot write " + temp + ": " + ErrnoText(errno));
    ::unlinkat(dirfd, temp.c_str(), 0);
    return false;
  }
  if (::close(fd.release()) != 0 || ::renameat(dirfd, temp.c_str(), dirfd, place.name.c_str()) != 0) {
    Log(path, "cannot replace the hive: " + ErrnoText(errno));
    ::unlinkat(dirfd, temp.c_str(), 0);
    return false;
  }
  ::fsync(dirfd);
  return true;
}

// What a write makes of the document it was given.
enum class Change { kNone, kChanged };

// The one way to write: lock, re-read, apply the one change, replace.
bool Mutate(const std::string& path, HiveScope scope, const std::function<Change(Document&)>& apply) {
  const Place place = SplitPath(path);
  auto dirfd = OpenDirForWrite(path, place, scope);
  if (!dirfd) return false;
  const int dfd = dirfd->get();
  if (std::string why = DistrustDir(dfd, place, scope); !why.empty()) {
    LogOnce(path, why + "; not writing");
    return false;
  }
  UniqueFd lock = Lock(dfd, place, scope);
  if (!lock.valid()) {
    Log(path, "cannot lock " + place.lock_name() + ": " + ErrnoText(errno));
    return false;
  }
  Loaded loaded = LoadFile(dfd, place.name, scope);
  if (loaded.state == FileState::kRefused) {
    LogOnce(path, loaded.problem + "; not writing");
    return false;
  }
  if (loaded.state == FileState::kBad) {
    MoveAside(dfd, path, place, loaded.problem);
    // Still there (could not be moved): never write over it.
    if (::faccessat(dfd, place.name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return false;
  }
  if (apply(loaded.doc) == Change::kNone) return true;
  const std::string text = hive_text::Serialize(loaded.doc);
  if (text.size() > kMaxHiveBytes) {
    Log(path, "refusing the write: the hive would pass " + std::to_string(kMaxHiveBytes) + " bytes");
    return false;
  }
  return ReplaceFile(dfd, path, place, scope, text);
}

// The document for a read. Troubles give an empty document; a file that does
// not parse is moved aside under the writers' lock (when this user may).
Document Load(const std::string& path, HiveScope scope) {
  const Place place = SplitPath(path);
  UniqueFd dirfd = OpenDir(place.dir);
  if (!dirfd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR)
      LogOnce(path, place.dir + " is a symbolic link or not a directory; refusing it");
    else if (errno != ENOENT)
      LogOnce(path, "cannot open " + place.dir + ": " + ErrnoText(errno));
    return {};
  }
  if (std::string why = DistrustDir(dirfd.get(), place, scope); !why.empty()) {
    LogOnce(path, why + "; refusing the hive, reading it as empty");
    return {};
  }
  Loaded loaded = LoadFile(dirfd.get(), place.name, scope);
  switch (loaded.state) {
    case FileState::kOk:
      return std::move(loaded.doc);
    case FileState::kMissing:
      return {};
    case FileState::kRefused:
      LogOnce(path, loaded.problem + ", reading it as empty");
      return {};
    case FileState::kBad:
      break;
  }
  UniqueFd lock = Lock(dirfd.get(), place, scope);
  if (!lock.valid()) {
    LogOnce(path, "does not parse (" + loaded.problem + "); reading it as empty");
    return {};
  }
  loaded = LoadFile(dirfd.get(), place.name, scope);  // a writer may have replaced it meanwhile
  if (loaded.state == FileState::kOk) return std::move(loaded.doc);
  if (loaded.state == FileState::kBad) MoveAside(dirfd.get(), path, place, loaded.problem);
  return {};
}

bool CheckArgs(const std::string& path, std::string_view key, std::string_view name) {
  std::string why = hive_text::CheckKeyPath(key);
  if (why.empty()) why = hive_text::CheckValueName(name);
  if (why.empty()) return true;
  Log(path, "refusing \"" + std::string(key) + "\" \"" + std::string(name) + "\": " + why);
  return false;
}

std::string EnvOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::move(fallback);
}

// XDG and HOME count only when they hold an absolute path.
std::string AbsoluteEnv(const char* name) {
  std::string v = EnvOr(name, "");
  return (!v.empty() && v[0] == '/') ? v : std::string();
}

}  // namespace

std::string SettingsHive::UserHivePath() {
  std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
  if (config.empty()) {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
      const passwd* pw = ::getpwuid(::geteuid());
      home = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    config = home + "/.config";
  }
  return config + "/corvantel-vuruze/user.hive";
}

std::string SettingsHive::SystemHivePath() { return EnvOr("CV_MACHINE_HIVE", "/etc/corvantel-vuruze/machine.hive"); }

std::optional<HiveValue> SettingsHive::Get(std::string_view key, std::string_view name) const {
  const Document doc = Load(path_, scope_);
  const hive_text::Key* k = doc.FindKey(key);
  if (!k) return std::nullopt;
  const hive_text::NamedValue* v = hive_text::FindValue(*k, name);
  if (!v) return std::nullopt;
  return v->value;
}

std::optional<uint32_t> SettingsHive::GetDword(std::string_view key, std::string_view name) const {
  auto v = Get(key, name);
  if (!v || v->data.size() > 4) return std::nullopt;
  uint32_t out = 0;
  for (size_t i = 0; i < v->data.size(); ++i) out |= uint32_t{v->data[i]} << (8 * i);
  return out;
}

std::optional<std::string> SettingsHive::GetString(std::string_view key, std::string_view name) const {
  auto v = Get(key, name);
  if (!v) return std::nullopt;
  return hive_text::SzToUtf8(v->data);
}

std::optional<std::vector<uint8_t>> SettingsHive::GetBinary(std::string_view key, std::string_view name) const {
  auto v = Get(key, name);
  if (!v) return std::nullopt;
  return std::move(v->data);
}

bool SettingsHive::KeyExists(std::string_view key) const { return Load(path_, scope_).KeyExists(key); }

std::vector<std::string> SettingsHive::SubKeys(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& k : Load(path_, scope_).keys) {
    if (k.path.size() <= key.size() + 1 || k.path[key.size()] != '\\' || !hive_text::StartsWithName(k.path, key))
      continue;
    std::string child = k.path.substr(key.size() + 1);
    child = child.substr(0, child.find('\\'));
    bool seen = false;
    for (const auto& c : out) seen = seen || hive_text::NamesEqual(c, child);
    if (!seen) out.push_back(std::move(child));
  }
  return out;
}

std::vector<std::string> SettingsHive::ValueNames(std::string_view key) const {
  std::vector<std::string> out;
  const Document doc = Load(path_, scope_);
  if (const hive_text::Key* k = doc.FindKey(key))
    for (const auto& v : k->values) out.push_back(v.name);
  return out;
}

bool SettingsHive::Set(std::string_view key, std::string_view name, const HiveValue& value) {
  if (!CheckArgs(path_, key, name)) return false;
  if (std::string why = hive_text::CheckValue(value); !why.empty()) {
    Log(path_, "refusing \"" + std::string(name) + "\": " + why);
    return false;
  }
  return Mutate(path_, scope_, [&](Document& doc) {
    hive_text::Key& k = doc.FindOrAddKey(key);
    if (hive_text::NamedValue* v = hive_text::FindValue(k, name)) {
      if (v->value.type == value.type && v->value.data == value.data) return Change::kNone;
      v->value = value;
    } else {
      k.values.push_back({std::string(name), value});
    }
    return Change::kChanged;
  });
}

bool SettingsHive::SetDword(std::string_view key, std::string_view name, uint32_t value) {
  return Set(key, name,
             HiveValue{HiveType::kDword,
                       {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}});
}

bool SettingsHive::SetString(std::string_view key, std::string_view name, std::string_view utf8) {
  HiveValue v{HiveType::kSz, {}};
  if (!hive_text::Utf8ToSz(utf8, &v.data)) {
    Log(path_, "refusing \"" + std::string(name) + "\": text is not valid UTF-8");
    return false;
  }
  return Set(key, name, v);
}

bool SettingsHive::SetBinary(std::string_view key, std::string_view name, const std::vector<uint8_t>& data) {
  return Set(key, name, HiveValue{HiveType::kBinary, data});
}

bool SettingsHive::Delete(std::string_view key, std::string_view name) {
  if (!CheckArgs(path_, key, name)) return false;
  return Mutate(path_, scope_, [&](Document& doc) {
    hive_text::Key* k = doc.FindKey(key);
    if (!k) return Change::kNone;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (hive_text::NamesEqual(it->name, name)) {
        k->values.erase(it);
        return Change::kChanged;
      }
    }
    return Change::kNone;
  });
}

bool SettingsHive::CreateKey(std::string_view key) {
  if (!CheckArgs(path_, key, "")) return false;
  return Mutate(path_, scope_, [&](Document& doc) {
    if (doc.KeyExists(key)) return Change::kNone;
    doc.keys.push_back(hive_text::Key{std::string(key), {}});
    return Change::kChanged;
  });
}

}  // namespace cv::platform
