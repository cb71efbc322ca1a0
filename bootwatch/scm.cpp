// The service manager's side of the options: the systemd unit that -i writes
// and enables and -u disables and removes, and -r/-x through systemctl.
// $BOOTWATCH_ROOT, when set, is an install root: the unit goes below it and
// systemctl works on it offline (--root), so nothing on the system changes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bootwatch/service.h"
#include "bootwatch/unit_file.h"
#include "platform/clock.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace cv::bootwatch {

namespace {

constexpr const char* kUnitName = "bootwatch.service";
// systemd's default start time-out, which the unit keeps: the wait hint of a start.
constexpr uint64_t kStartWaitHintMs = 90000;
constexpr uint64_t kStopWaitMs = 10000;

std::string InstallRoot() {
  const char* root = std::getenv("BOOTWATCH_ROOT");
  return (root && root[0] == '/') ? root : "";
}

std::string UnitPath() { return InstallRoot() + "/etc/systemd/system/" + kUnitName; }

// systemctl's exit status (its error code here), or an errno when it cannot run.
int Systemctl(std::vector<std::string> args, std::string* output = nullptr) {
  const std::string root = InstallRoot();
  if (!root.empty()) args.insert(args.begin(), "--root=" + root);
  args.insert(args.begin(), "--no-ask-password");
  const char* program = ::access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
  args.insert(args.begin(), "systemctl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    if (::pipe2(out, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0 && output->size() < 65536) output->append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
  }
  if (spawned != 0) return spawned;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

struct UnitStatus {
  uint32_t state = SERVICE_STOPPED;
  uint32_t exit_code = 0;
};

// 0 and the unit's state, or systemctl's error.
int QueryStatus(UnitStatus* status) {
  std::string out;
  const int error = Systemctl({"show", "--property=ActiveState,ExecMainStatus", kUnitName}, &out);
  if (error) return error;
  std::string active;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.rfind("ActiveState=", 0) == 0) active = line.substr(12);
    if (line.rfind("ExecMainStatus=", 0) == 0) status->exit_code = std::strtoul(line.c_str() + 15, nullptr, 10);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (active == "active" || active == "reloading") {
    status->state = SERVICE_RUNNING;
  } else if (active == "activating") {
    status->state = SERVICE_START_PENDING;
  } else if (active == "deactivating") {
    status->state = SERVICE_STOP_PENDING;
  } else {
    status->state = SERVICE_STOPPED;
  }
  return 0;
}

// Creates the missing directories of `dir` below the install root, 0755.
int MakeDirectories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Writes the unit whole or not at all.
int WriteUnit(const std::string& path, const std::string& text) {
  const std::string dir = path.substr(0, path.rfind('/'));
  if (int error = MakeDirectories(dir)) return error;
  const std::string temp = dir + "/.bootwatch.service.tmp";
  ::unlink(temp.c_str());
  platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return errno;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno ? errno : EIO;
      ::unlink(temp.c_str());
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return error;
  }
  return 0;
}

}  // namespace

bool CWindowsService::IsInstalled() {
  struct stat st {};
  return ::lstat(UnitPath().c_str(), &st) == 0;
}

bool CWindowsService::Install() {
  // Whoever could replace the program, or put a server program beside it,
  // would run as root or as the console user: only root's files in root's
  // folders that no one else may write are installed.
  install_refusal_.clear();
  if (auto trusted = platform::TrustedFilePath(OwnProgramPath(), &install_refusal_); !trusted) {
    last_error_ = trusted.error();
    if (install_refusal_.empty()) install_refusal_ = "the program cannot be checked";
    return false;
  }
  install_refusal_.clear();
  const std::string unit = UnitText(OwnProgramPath(), display_name_, "Corvantel Vuruze Server");
  if (unit.empty()) {
    last_error_ = EINVAL;
    return false;
  }
  if ((last_error_ = WriteUnit(UnitPath(), unit)) != 0) return false;
  if (InstallRoot().empty()) Systemctl({"daemon-reload"});
  if ((last_error_ = Systemctl({"enable", kUnitName})) != 0) {
    ::unlink(UnitPath().c_str());
    return false;
  }
  return true;
}

bool CWindowsService::Uninstall() {
  if ((last_error_ = Systemctl({"disable", kUnitName})) != 0) return false;
  if (::unlink(UnitPath().c_str()) != 0) {
    last_error_ = errno;
    return false;
  }
  if (InstallRoot().empty()) Systemctl({"daemon-reload"});
  return true;
}

bool CWindowsService::StartViaScm() {
  if (const int error = Systemctl({"start", "--no-block", kUnitName})) {
    std::printf("StartService failed, with error code %d.\n", error);
    last_error_ = error;
    return false;
  }
  std::printf("Service start pending.\n");
  std::fflush(stdout);
  UnitStatus status;
  if (const int error = QueryStatus(&status)) {
    std::printf("QueryServiceStatusEx failed, with error code %d.\n", error);
    last_error_ = error;
    return false;
  }
  // systemd has no check points: a start that is still pending after one
  // wait hint has made no progress.
  const uint64_t start = platform::MonotonicMs();
  while (status.state == SERVICE_START_PENDING) {
    platform::SleepMs(static_cast<uint32_t>(std::clamp<uint64_t>(kStartWaitHintMs / 10, 1000, 10000)));
    if (QueryStatus(&status) != 0) break;
    if (platform::MonotonicMs() - start > kStartWaitHintMs) break;
  }
  QueryStatus(&status);
  if (status.state == SERVICE_RUNNING) {
    std::printf("StartService SUCCESS.\n");
    return true;
  }
  std::printf("\nService not started. \n");
  std::printf("  Current State: %d\n", static_cast<int>(status.state));
  std::printf("  Exit Code: %d\n", static_cast<int>(status.exit_code));
  std::printf("  Service Specific Exit Code: %d\n", 0);
  std::printf("  Check Point: %d\n", 0);
  std::printf("  Wait Hint: %d\n", static_cast<int>(kStartWaitHintMs));
  last_error_ = static_cast<int>(status.exit_code);
  return false;
}

bool CWindowsService::StopViaScm() {
  const uint64_t start = platform::MonotonicMs();
  auto stopped_in_time = [&](UnitStatus& status) {
    while (platform::MonotonicMs() - start <= kStopWaitMs) {
      platform::SleepMs(1000);
      if (const int error = QueryStatus(&status)) {
        last_error_ = error;
        return false;
      }
      if (status.state == SERVICE_STOPPED) return true;
    }
    return false;
  };
  UnitStatus status;
  if (const int error = QueryStatus(&status)) {
    std::printf("QueryServiceStatusEx failed, with error code %d.\n", error);
    last_error_ = error;
    return false;
  }
  if (status.state == SERVICE_STOPPED) return true;
  if (status.state == SERVICE_STOP_PENDING) return stopped_in_time(status);
  if (const int error = Systemctl({"stop", "--no-block", kUnitName})) {
    std::printf("ControlService failed, with error code %d.\n", error);
    last_error_ = error;
    return false;
  }
  if (QueryStatus(&status) == 0 && status.state == SERVICE_STOPPED) return true;
  return stopped_in_time(status);
}

}  // namespace cv::bootwatch
