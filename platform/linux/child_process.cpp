#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/clock.h"
#include "platform/paths.h"

extern char** environ;

namespace cv::platform {
namespace {

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Sets up what the child gets from us: stdin/stdout/stderr (or the
// descriptors asked for) and nothing else (every other descriptor from 3 on
// is closed, close-on-exec or not), default signal dispositions and an empty
// signal mask (an ignored SIGTERM or SIGPIPE of ours would otherwise be
// inherited through exec).
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  explicit SpawnSetup(const std::vector<ChildProcess::ChildFd>& fds) {
    posix_spawn_file_actions_init(&actions);
    int first_closed = 3;
    for (const ChildProcess::ChildFd& fd : fds) {
      if (fd.ours < 0)
        posix_spawn_file_actions_addopen(&actions, fd.child, "/dev/null", O_RDWR, 0);
      else
        posix_spawn_file_actions_adddup2(&actions, fd.ours, fd.child);
      first_closed = std::max(first_closed, fd.child + 1);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), exit_code_(std::exchange(o.exit_code_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0 && !exit_code_) Terminate();
    pid_ = std::exchange(o.pid_, -1);
    exit_code_ = std::exchange(o.exit_code_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) Terminate();
}

Result<ChildProcess> ChildProcess::Spawn(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& dir) {
  return Spawn(program, args, dir, {});
}

Result<ChildProcess> ChildProcess::Spawn(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& dir, const std::vector<ChildFd>& fds) {
  for (const ChildFd& fd : fds)
    if (fd.child < 0) return Result<ChildProcess>::Error(EINVAL);
  // A bare file name only: nothing in it may lead out of the directory.
  if (program.empty() || program == "." || program == ".." || program.find('/') != std::string::npos)
    return Result<ChildProcess>::Error(EINVAL);
  std::string base = dir.empty() ? ExecutableDir() : dir;
  if (base.empty()) return Result<ChildProcess>::Error(ENOENT);
  std::string path = base + "/" + program;

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSetup setup(fds);
  pid_t pid = -1;
  // posix_spawn (not posix_spawnp): the path is absolute, PATH is never searched.
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return Result<ChildProcess>::Error(rc);
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

std::optional<int> ChildProcess::Poll() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = ExitCodeOf(status);
      return exit_code_;
    }
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    // ECHILD: reaped elsewhere; the process is gone, its code unknown.
    exit_code_ = 255;
    return exit_code_;
  }
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  if (timeout_ms < 0) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    exit_code_ = r == pid_ ? ExitCodeOf(status) : 255;
    return exit_code_;
  }
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    if (auto code = Poll()) return code;
    uint64_t now = MonotonicMs();
    if (now >= deadline) return std::nullopt;
    SleepMs(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 5)));
  }
}

int ChildProcess::Terminate(int grace_ms) {
  if (pid_ <= 0) return -1;
  // Signals go only to a child not yet reaped: until then its pid cannot be
  // reused by another process.
  if (auto code = Poll()) return *code;
  kill(pid_, SIGTERM);
  if (auto code = Wait(grace_ms < 0 ? 0 : grace_ms)) return *code;
  kill(pid_, SIGKILL);
  return *Wait(-1);
}

}  // namespace cv::platform
