#include "platform/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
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

// The program's path beside our executable (or in `dir`). A bare file name
// only: nothing in it may lead out of the directory.
Result<std::string> ProgramPath(const std::string& program, const std::string& dir) {
  if (program.empty() || program == "." || program == ".." || program.find('/') != std::string::npos)
    return Result<std::string>::Error(EINVAL);
  std::string base = dir.empty() ? ExecutableDir() : dir;
  if (base.empty()) return Result<std::string>::Error(ENOENT);
  return base + "/" + program;
}

// argv[0] is the bare program name; the switches follow.
std::vector<std::string> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Texts as the null-terminated array that exec takes.
class TextArray {
 public:
  explicit TextArray(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (auto& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }
  size_t size() const { return texts_.size(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

constexpr size_t kMaxHanded = 8;

// The names of the hand-over's convention; other LISTEN_ names are not ours.
bool IsHandOverVariable(const char* entry) {
  for (const char* name : {"LISTEN_FDS=", "LISTEN_PID=", "LISTEN_FDNAMES="}) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  }
  return false;
}
constexpr const char* kListenPid = "LISTEN_PID=";
constexpr size_t kPidDigits = 20;

// What the forked child needs, made before the fork: between fork and exec
// only async-signal-safe calls may run (another thread may hold the heap's
// lock).
struct Handover {
  const char* path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  char* pid_text = nullptr;  // LISTEN_PID's value, kPidDigits long
  int listeners[kMaxHanded] = {};
  int count = 0;
  int report = -1;  // close-on-exec: why the child could not run the program is written here
};

void CloseFrom(unsigned first, unsigned last) {
  if (first <= last && ::syscall(SYS_close_range, first, last, 0) != 0) {
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
  }
}

// Tells the parent why the child could not be started, and ends it.
[[noreturn]] void FailBeforeExec(int report, int error) {
  [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void ExecHandingOver(Handover& h) {
  // The listeners go to 3, 4 ...: each is first copied above them, so that
  // none is overwritten before it has moved, and so is the report pipe.
  const int above = 3 + h.count;
  const int report = ::fcntl(h.report, F_DUPFD_CLOEXEC, above);
  if (report < 0) FailBeforeExec(h.report, errno);
  int moved[kMaxHanded];
  for (int i = 0; i < h.count; ++i) {
    moved[i] = ::fcntl(h.listeners[i], F_DUPFD, above);
    if (moved[i] < 0) FailBeforeExec(report, errno);
  }
  for (int i = 0; i < h.count; ++i) {
    if (::dup2(moved[i], 3 + i) < 0) FailBeforeExec(report, errno);
  }
  // Nothing else of ours; standard input, output and error are inherited.
  CloseFrom(static_cast<unsigned>(above), static_cast<unsigned>(report) - 1);
  CloseFrom(static_cast<unsigned>(report) + 1, ~0u);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // LISTEN_PID is our own pid, in decimal.
  char digits[kPidDigits];
  int n = 0;
  for (unsigned long pid = static_cast<unsigned long>(::getpid()); n == 0 || pid != 0; pid /= 10) {
    digits[n++] = static_cast<char>('0' + pid % 10);
  }
  for (int i = 0; i < n; ++i) h.pid_text[i] = digits[n - 1 - i];
  h.pid_text[n] = '\0';
  ::execve(h.path, h.argv, h.envp);
  FailBeforeExec(report, errno);
}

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
  auto path = ProgramPath(program, dir);
  if (!path) return Result<ChildProcess>::Error(path.error());
  TextArray argv(Argv(program, args));

  SpawnSetup setup(fds);
  pid_t pid = -1;
  // posix_spawn (not posix_spawnp): the path is absolute, PATH is never searched.
  int rc = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.get(), environ);
  if (rc != 0) return Result<ChildProcess>::Error(rc);
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

Result<ChildProcess> ChildProcess::SpawnHandingListeners(const std::string& program,
                                                         const std::vector<std::string>& args, const std::string& dir,
                                                         const std::vector<int>& listeners,
                                                         const std::vector<std::string>& environment) {
  if (listeners.empty() || listeners.size() > kMaxHanded) return Result<ChildProcess>::Error(EINVAL);
  for (const std::string& entry : environment) {
    if (entry.find('=') == std::string::npos || entry.front() == '=') return Result<ChildProcess>::Error(EINVAL);
  }
  auto path = ProgramPath(program, dir);
  if (!path) return Result<ChildProcess>::Error(path.error());
  TextArray argv(Argv(program, args));
  // Our environment but for an earlier hand-over's and the names given,
  // then those, the count and a place for the pid, which only the child
  // knows.
  const auto given = [&environment](const char* entry) {
    return std::any_of(environment.begin(), environment.end(), [entry](const std::string& e) {
      const size_t name = e.find('=') + 1;
      return std::strncmp(entry, e.c_str(), name) == 0;
    });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsHandOverVariable(*e) && !given(*e)) env.push_back(*e);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  env.push_back("LISTEN_FDS=" + std::to_string(listeners.size()));
  env.push_back(kListenPid + std::string(kPidDigits, '0'));
  TextArray envp(std::move(env));
  Handover handover;
  handover.path = path->c_str();
  handover.argv = argv.get();
  handover.envp = envp.get();
  handover.pid_text = envp.get()[envp.size() - 1] + std::strlen(kListenPid);
  handover.count = static_cast<int>(listeners.size());
  std::copy(listeners.begin(), listeners.end(), handover.listeners);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Result<ChildProcess>::Error(errno);
  handover.report = report[1];
  // Signals stay blocked across the fork: until the child has set them to
  // their defaults, a handler of ours must not run there.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) ExecHandingOver(handover);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Result<ChildProcess>::Error(fork_error);
  }
  // The child reports why it could not run the program; a successful exec
  // closes the pipe.
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  ChildProcess child;
  child.pid_ = pid;
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    child.Wait(-1);
    return Result<ChildProcess>::Error(exec_error);
  }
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
