#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace cv::test {
namespace {

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits up to timeout_ms for pid to exit; true once reaped.
bool ReapWithin(pid_t pid, int timeout_ms) {
  long long deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (NowMs() >= deadline) return false;
    usleep(10 * 1000);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

XvfbServer::XvfbServer(const XvfbOptions& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe2: ") + strerror(errno);
    return;
  }
  // The child gets the write end as descriptor 3 and nothing else of ours.
  constexpr int kChildFd = 3;
  char log_templ[] = "/tmp/cvtest-xvfb-XXXXXX";
  int log_fd = mkostemp(log_templ, O_CLOEXEC);
  if (log_fd >= 0) log_path_ = log_templ;

  std::vector<std::string> args = {
      "Xvfb", "-displayfd", std::to_string(kChildFd), "-screen", "0",
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
          std::to_string(options.depth),
      "-noreset", "-nolisten", "tcp"};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (log_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, log_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  }
  posix_spawn_file_actions_adddup2(&fa, fds[1], kChildFd);
  posix_spawn_file_actions_addclosefrom_np(&fa, kChildFd + 1);
  // Default signal dispositions in the server, whatever the test changed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(&pid_, "Xvfb", &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (log_fd >= 0) close(log_fd);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    error_ = std::string("cannot start Xvfb: ") + strerror(rc);
    return;
  }

  // The server writes "N\n" once it accepts clients.
  std::string got;
  long long deadline = NowMs() + options.start_timeout_ms;
  bool eof = false;
  while (got.find('\n') == std::string::npos && !eof) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[32];
    ssize_t r = read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) eof = true;
    else got.append(buf, static_cast<size_t>(r));
  }
  close(fds[0]);
  char* end = nullptr;
  long number = got.empty() ? -1 : strtol(got.c_str(), &end, 10);
  if (got.find('\n') == std::string::npos || number < 0 || end == got.c_str()) {
    error_ = eof ? "Xvfb exited before reporting its display"
                 : "Xvfb did not report its display in time";
    Stop();
    if (!log_path_.empty()) error_ += "; its output:\n" + ReadFile(log_path_);
    return;
  }
  number_ = static_cast<int>(number);
  display_ = ":" + std::to_string(number_);
}

XvfbServer::~XvfbServer() {
  Stop();
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

void XvfbServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!ReapWithin(pid_, 5000)) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  pid_ = -1;
  display_.clear();
  number_ = -1;
}

}  // namespace cv::test
