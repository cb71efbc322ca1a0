#include "platform/paths.h"

#include "platform/linux/runtime_file.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace cv::platform {
namespace {

constexpr const char kProductDir[] = "corvantel-vuruze";

// An XDG variable counts only when it holds an absolute path.
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};
  return v;
}

std::string HomeDir() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// $var when absolute, else the home directory followed by home_suffix.
std::string XdgBase(const char* var, const char* home_suffix) {
  std::string base = AbsoluteEnv(var);
  if (!base.empty()) return base;
  std::string home = HomeDir();
  return home.empty() ? home : home + home_suffix;
}

// An existing real directory of this user that others may open is narrowed
// to 0700; its old mode goes to *narrowed_from. Anything else is left for
// EnsurePrivateDir to judge. The descriptor, not the name, is changed: a
// symlink put in its place is never followed.
Status NarrowOwnDir(const std::string& path, unsigned* narrowed_from) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) == 0) return {};
  if (::fchmod(fd.get(), 0700) != 0) return {errno};
  *narrowed_from = static_cast<unsigned>(st.st_mode & 07777);
  return {};
}

// Creates the missing parents of a per-user base directory (~/.local/state
// may not exist yet on a fresh account); existing parents are left as they are.
Status EnsureParents(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {errno};
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {errno};
  return {};
}

Result<std::string> ProductDirUnder(const std::string& base, unsigned* narrowed_from = nullptr) {
  if (base.empty()) return Result<std::string>::Error(ENOENT);
  if (Status s = EnsureParents(base); !s) return Result<std::string>::Error(s.error);
  std::string dir = base + "/" + kProductDir;
  if (narrowed_from) {
    *narrowed_from = 0;
    if (Status s = NarrowOwnDir(dir, narrowed_from); !s) return Result<std::string>::Error(s.error);
  }
  if (Status s = EnsurePrivateDir(dir); !s) return Result<std::string>::Error(s.error);
  return dir;
}

}  // namespace

Status EnsurePrivateDir(const std::string& path) {
  if (path.empty()) return {EINVAL};
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {errno};
  // lstat: a symlink planted in place of the directory is refused, not followed.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {errno};
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return {EPERM};
  return {};
}

Result<std::string> RuntimeDir() {
  std::string base = AbsoluteEnv("XDG_RUNTIME_DIR");
  if (!base.empty()) {
    // The session's runtime directory belongs to the system: it is used,
    // never created.
    std::string dir = base + "/" + kProductDir;
    if (Status s = EnsurePrivateDir(dir); !s) return Result<std::string>::Error(s.error);
    return dir;
  }
  std::string dir = "/tmp/" + std::string(kProductDir) + "-" + std::to_string(geteuid());
  if (EnsurePrivateDir(dir)) return dir;
  // Any user may make that name in /tmp first: a folder that is not our
  // private one is left alone, and one under the state directory is used.
  auto state = StateDir();
  if (!state) return state;
  const std::string own = *state + "/run";
  if (Status s = EnsurePrivateDir(own); !s) return Result<std::string>::Error(s.error);
  static std::once_flag told;
  std::call_once(told, [&] {
    std::fprintf(stderr, "%s is not this user's private folder; using %s instead\n", dir.c_str(), own.c_str());
  });
  return own;
}

std::string StateDirPath() {
  const std::string base = XdgBase("XDG_STATE_HOME", "/.local/state");
  return base.empty() ? base : base + "/" + kProductDir;
}

Result<std::string> StateDir(unsigned* narrowed_from) {
  unsigned ignored = 0;
  return ProductDirUnder(XdgBase("XDG_STATE_HOME", "/.local/state"), narrowed_from ? narrowed_from : &ignored);
}

Result<std::string> ConfigDir() { return ProductDirUnder(XdgBase("XDG_CONFIG_HOME", "/.config")); }

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : exe.substr(0, slash);
}

namespace detail {

Result<std::string> RuntimeFilePath(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Result<std::string>::Error(EINVAL);
  auto dir = RuntimeDir();
  if (!dir) return dir;
  return *dir + "/" + name;
}

}  // namespace detail
}  // namespace cv::platform
