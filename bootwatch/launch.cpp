/*
 * Finds the user of a console login session and builds the environment a server start runs with,
 * reads that user's hive for launch choices, checks whether the server program already runs, and
 * starts a program as that user. ConsoleUserOf combines the password database, group list and
 * whitelisted variables taken from a process of the session, and the result drives the hive
 * readers and StartAsUser. ReadUserValue parses the text from ReadUserHiveText and looks up one
 * value under the product key. Process scans read /proc directly, so a process that ends during a
 * scan is skipped.
 */
#include "bootwatch/launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "common/program_util.h"
#include "platform/settings_hive_text.h"
#include "platform/settings_hive.h"
#include "platform/unique_fd.h"

namespace cv::bootwatch {

namespace {

constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr size_t kMaxEnvironBytes = 256 * 1024;

// Every process id in /proc, in ascending order.
std::vector<pid_t> ProcessIds() {
  std::vector<pid_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    long pid = 0;
    // Only all-digit entries within pid range are kept; ".", "self" and the like fail ParseInt.
    if (ParseInt(e->d_name, 1, 0x7fffffff, &pid)) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The real uid of a process; nullopt once it is gone.
std::optional<uid_t> RealUid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      long uid = 0;
      // Keeps the text after "Uid:" up to the end of the first number, which is the real uid. For
      // "Uid:\t1000\t1000\t1000\t1000" the search from index 5 stops at the tab at 9, giving
      // "\t1000", and the trim below leaves "1000".
      const std::string field = line.substr(4, line.find_first_of("\t ", 5) - 4);
      size_t start = field.find_first_not_of("\t ");
      if (start != std::string::npos && ParseInt(field.c_str() + start, 0, 0xffffffffL, &uid)) {
        return static_cast<uid_t>(uid);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ReadEnviron(pid_t pid) {
  std::vector<std::string> vars;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string var;
  size_t total = 0;
  // The cap is checked before each read, so the total can pass it by at most one variable. Entries
  // are NUL-separated.
  while (total < kMaxEnvironBytes && std::getline(in, var, '\0')) {
    total += var.size() + 1;
    vars.push_back(var);
  }
  return vars;
}

bool IsSessionVariable(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "HOME",    "SHELL",      "PATH", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
      "DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE"};
  // "LC_" alone is refused, while "LC_ALL" and other LC_ names are accepted.
  if (name.starts_with("LC_")) return name.size() > 3;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The whitelisted variables of the session's first process owned by its user,
// one with DISPLAY preferred.
std::map<std::string, std::string> SessionProcessEnvironment(const LoginSession& session, SessionProvider& sessions) {
  std::map<std::string, std::string> fallback;
  bool have_fallback = false;
  for (pid_t pid : ProcessIds()) {
    // A process that is gone gives nullopt, which never equals the uid, so it is skipped.
    if (RealUid(pid) != session.uid || !sessions.InSession(pid, session)) continue;
    std::map<std::string, std::string> vars;
    for (const auto& var : ReadEnviron(pid)) {
      const auto eq = var.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      const std::string name = var.substr(0, eq);
      if (IsSessionVariable(name)) vars.emplace(name, var.substr(eq + 1));
    }
    // The first process with DISPLAY, in ascending pid order, wins at once. Otherwise the first
    // matching process's variables are returned, and the map is empty when none matched.
    if (vars.count("DISPLAY")) return vars;
    if (!have_fallback) {
      fallback = std::move(vars);
      have_fallback = true;
    }
  }
  return fallback;
}

}  // namespace

std::optional<ConsoleUser> ConsoleUserOf(const LoginSession& session, SessionProvider& sessions) {
  if (session.uid == 0) return std::nullopt;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  // Fails for a uid the password database does not know, or for an entry larger than the 16 KiB
  // buffer.
  if (::getpwuid_r(session.uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  ConsoleUser user;
  user.uid = pw.pw_uid;
  user.gid = pw.pw_gid;
  user.name = pw.pw_name;
  int count = 64;
  user.groups.resize(count);
  // When 64 slots are too few, getgrouplist returns -1 and sets count to the number needed, so the
  // second call gets a buffer of that size.
  if (::getgrouplist(pw.pw_name, pw.pw_gid, user.groups.data(), &count) < 0) {
    user.groups.resize(count);
    if (::getgrouplist(pw.pw_name, pw.pw_gid, user.groups.data(), &count) < 0) return std::nullopt;
  }
  user.groups.resize(count);

  auto vars = SessionProcessEnvironment(session, sessions);
  // Plain assignment overrides whatever the session process had. The emplace calls below only fill
  // names the session left unset.
  vars["USER"] = pw.pw_name;
  vars["LOGNAME"] = pw.pw_name;
  vars["XDG_SESSION_ID"] = session.id;
  if (!session.display.empty()) vars["DISPLAY"] = session.display;
  vars.emplace("HOME", pw.pw_dir);
  vars.emplace("SHELL", pw.pw_shell);
  vars.emplace("PATH", kDefaultPath);
  if (!vars.count("XDG_RUNTIME_DIR")) {
    const std::string runtime = "/run/user/" + std::to_string(session.uid);
    struct stat st {};
    // Set only when the directory exists and is owned by the user.
    if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == session.uid) {
      vars["XDG_RUNTIME_DIR"] = runtime;
    }
  }
  // Read after the merge, so a session process's HOME takes precedence over the password database
  // entry.
  user.home = vars["HOME"];
  // The map keeps names sorted, so the environment is in name order.
  for (const auto& [name, value] : vars) user.environment.push_back(name + "=" + value);
  return user;
}

bool ExecutableNameMatches(std::string_view exe_path, std::string_view name) {
  const auto slash = exe_path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
  // A substring of the file name counts: "/opt/deskhost-old" matches "deskhost".
  return base.find(name) != std::string_view::npos;
}

int IsServerRunning(uid_t uid, const std::vector<pid_t>& ignore) {
  for (pid_t pid : ProcessIds()) {
    if (std::find(ignore.begin(), ignore.end(), pid) != ignore.end() || RealUid(pid) != uid) continue;
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not add a terminator, so only the n returned bytes are used.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    if (ExecutableNameMatches(std::string_view(target, static_cast<size_t>(n)), kServerProgram)) {
      return 1;
    }
  }
  return 0;
}

std::optional<std::string> ReadUserHiveText(const ConsoleUser& user) {
  if (user.home.empty() || user.home[0] != '/') return std::nullopt;
  const std::string path = user.home + "/.config/corvantel-vuruze/user.hive";
  // Non-blocking so that a FIFO planted there cannot hold the service.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // O_NOFOLLOW makes a final symbolic link fail here. fstat then checks the very file that was
  // opened.
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user.uid ||
      st.st_size > static_cast<off_t>(platform::kMaxHiveBytes)) {
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Rechecked while reading, because the file may have grown since fstat.
    if (text.size() > platform::kMaxHiveBytes) return std::nullopt;
  }
  return text;
}

namespace {

// The value `name` of the product key in the user's hive.
std::optional<platform::HiveValue> ReadUserValue(const ConsoleUser& user, std::string_view name) {
  auto text = ReadUserHiveText(user);
  if (!text) return std::nullopt;
  platform::hive_text::Document doc;
  platform::hive_text::ParseError error;
  if (!platform::hive_text::Parse(*text, &doc, &error)) return std::nullopt;
  const auto* key = doc.FindKey(platform::kProductKey);
  if (!key) return std::nullopt;
  const auto* value = platform::hive_text::FindValue(*key, name);
  if (!value) return std::nullopt;
  return value->value;
}

}  // namespace

int ReadHideWindow(const ConsoleUser& user) {
  // A four-byte read: any type, at most four bytes, zero-extended.
  auto value = ReadUserValue(user, "HideWidnow");
  if (!value || value->data.size() > 4) return 0;
  uint32_t number = 0;
  // The bytes are read little-endian. {1,0,0,0} and {1} give 1, while {0,1} gives 256 and so reads
  // as not set.
  for (size_t i = 0; i < value->data.size(); ++i) number |= uint32_t{value->data[i]} << (8 * i);
  return number == 1 ? 1 : 0;
}

bool IsBareFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string ReadExecPath(const ConsoleUser& user, const std::string& dir) {
  std::string name = kServerProgram;
  if (auto value = ReadUserValue(user, "ExecPath")) {
    // The user names what a root service runs: only a plain file beside us.
    const std::string wanted = platform::hive_text::SzToUtf8(value->data);
    struct stat st {};
    if (IsBareFileName(wanted) && wanted.find("..") == std::string::npos &&
        ::fstatat(AT_FDCWD, (dir + "/" + wanted).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      name = wanted;
    }
  }
  // The leading slash lets the caller append the result directly to dir.
  return "/" + name;
}

pid_t StartAsUser(const std::string& path, const std::vector<std::string>& argv, const ConsoleUser& user,
                  const std::string& cwd, int* error) {
  // Everything the child needs is prepared here: after fork only system calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : user.environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  int report[2];
  // The write end closes itself on a successful exec, so the parent's read then ends with 0 bytes.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    // The child inherits the service's signal mask and handlers, so both are reset to defaults
    // before exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    int failed = 0;
    // The order matters. Groups and gid must be set while still root, since setuid gives up the
    // right to change them.
    if (::setsid() < 0 || ::chdir(cwd.c_str()) != 0 || ::setgroups(user.groups.size(), user.groups.data()) != 0 ||
        ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
      failed = errno;
    } else if (::getuid() != user.uid || ::geteuid() != user.uid || ::getgid() != user.gid || ::getegid() != user.gid ||
               ::setuid(0) == 0) {
      failed = EPERM;  // root could be taken back: never exec like that
    }
    if (!failed) {
      ::execve(path.c_str(), args.data(), env.data());
      failed = errno;
    }
    (void)!::write(report[1], &failed, sizeof failed);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int means the child reported an errno before or instead of exec. Zero bytes means exec
  // happened.
  if (n == sizeof child_error) {
    *error = child_error;
    return -1;
  }
  return pid;
}

}  // namespace cv::bootwatch
