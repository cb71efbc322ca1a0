/*
 * Starts Xvfb as a child process and learns its display through -displayfd. The write end of a
 * pipe becomes the child's descriptor 3, and the constructor reads the other end until a newline,
 * end of file or the deadline. A temporary log file takes the server's output; it is appended to
 * error_ when the start fails and removed by the destructor. Stop terminates the child and clears
 * the display, so started() turns false, and it may be called more than once.
 */
#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "tests/support/test_env.h"

namespace cv::test {

XvfbServer::XvfbServer(const XvfbOptions& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe2: ") + strerror(errno);
    return;
  }
  // The server reports its display on this descriptor of its own.
  constexpr int kChildFd = 3;
  char log_templ[] = "/tmp/cvtest-xvfb-XXXXXX";
  // If mkostemp fails, log_path_ stays empty and no server output is attached to errors.
  int log_fd = mkostemp(log_templ, O_CLOEXEC);
  if (log_fd >= 0) log_path_ = log_templ;

  std::vector<std::string> args = {
      "-displayfd",
      std::to_string(kChildFd),
      "-screen",
      "0",
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth),
      "-noreset",
      "-nolisten",
      "tcp"};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  // Standard input from /dev/null, output and error to the log file.
  std::vector<platform::ChildProcess::ChildFd> child_fds = {{0, -1}, {1, log_fd}, {2, log_fd}, {kChildFd, fds[1]}};
  const std::string dir = FindOnPath("Xvfb");
  auto child = platform::ChildProcess::Spawn("Xvfb", args, dir.empty() ? "/usr/bin" : dir, child_fds);
  // The parent's copy of the write end must be closed, or read would never see end of file when
  // the server dies.
  close(fds[1]);
  if (log_fd >= 0) close(log_fd);
  if (!child) {
    close(fds[0]);
    error_ = std::string("cannot start Xvfb: ") + strerror(child.error());
    return;
  }
  process_ = std::make_unique<platform::ChildProcess>(std::move(*child));

  // The server writes "N\n" once it accepts clients.
  std::string got;
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(options.start_timeout_ms);
  bool eof = false;
  while (got.find('\n') == std::string::npos && !eof) {
    const uint64_t now = platform::MonotonicMs();
    if (now >= deadline) break;
    pollfd p{fds[0], POLLIN, 0};
    // Each poll waits only for the time left, and an interrupted one is restarted.
    int n = poll(&p, 1, static_cast<int>(deadline - now));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[32];
    ssize_t r = read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0)
      eof = true;
    else
      got.append(buf, static_cast<size_t>(r));
  }
  close(fds[0]);
  char* end = nullptr;
  // "1\n" gives 1 and the display ":1"; text without digits or a newline, or a negative number,
  // counts as a failed start.
  long number = got.empty() ? -1 : strtol(got.c_str(), &end, 10);
  if (got.find('\n') == std::string::npos || number < 0 || end == got.c_str()) {
    error_ = eof ? "Xvfb exited before reporting its display" : "Xvfb did not report its display in time";
    // Stop ends and reaps the server before its log is read.
    Stop();
    if (!log_path_.empty()) error_ += "; its output:\n" + ReadFileText(log_path_);
    return;
  }
  number_ = static_cast<int>(number);
  display_ = ":" + std::to_string(number_);
}

XvfbServer::~XvfbServer() {
  Stop();
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

pid_t XvfbServer::pid() const { return process_ ? process_->pid() : -1; }

void XvfbServer::Stop() {
  if (process_) process_->Terminate(kStopGraceMs);
  process_.reset();
  display_.clear();
  number_ = -1;
}

}  // namespace cv::test
