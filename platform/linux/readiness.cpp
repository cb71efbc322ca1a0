#include "platform/readiness.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/linux/fd_wait.h"
#include "platform/linux/runtime_file.h"

namespace cv::platform {
namespace {

// How often a wait looks at the child and at `cancelled`.
constexpr int kLookMs = 10;

// Whether `text` holds the line READY=1 (the convention's lines are
// NAME=value, newline-separated).
bool SaysReady(std::string_view text) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (text.substr(0, end) == "READY=1") return true;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return false;
}

// Reads every datagram waiting; whether one of them is `pid`'s READY=1.
bool ReadyFrom(int fd, pid_t pid) {
  bool ready = false;
  for (;;) {
    char text[4096];
    iovec iov{text, sizeof text};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ready;
    }
    // Room is made for the credentials alone: descriptors sent along are
    // not taken, and such a datagram does not count.
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) continue;
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      }
    }
    if (sender != nullptr && sender->pid == pid && SaysReady(std::string_view(text, static_cast<size_t>(n)))) {
      ready = true;
    }
  }
}

}  // namespace

Result<ReadinessSocket> ReadinessSocket::Create() {
  // A name of this process's own: runs of one process follow each other,
  // and a file of the same name can only be a dead process's.
  static std::atomic<unsigned> next{0};
  auto path = detail::RuntimeFilePath("ready-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  if (!path) return Result<ReadinessSocket>::Error(path.error());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path->size() >= sizeof sa.sun_path) return Result<ReadinessSocket>::Error(ENAMETOOLONG);
  std::memcpy(sa.sun_path, path->c_str(), path->size() + 1);

  ReadinessSocket s;
  s.fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.fd_.valid()) return Result<ReadinessSocket>::Error(errno);
  // The kernel then adds each sender's credentials, which it has checked.
  const int on = 1;
  if (::setsockopt(s.fd_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return Result<ReadinessSocket>::Error(errno);
  }
  ::unlink(sa.sun_path);
  if (::bind(s.fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return Result<ReadinessSocket>::Error(errno);
  }
  s.path_ = *path;
  return s;
}

ReadinessSocket::ReadinessSocket(ReadinessSocket&& o) noexcept
    : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, {})) {}

ReadinessSocket& ReadinessSocket::operator=(ReadinessSocket&& o) noexcept {
  if (this != &o) {
    Remove();
    fd_ = std::move(o.fd_);
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

ReadinessSocket::~ReadinessSocket() { Remove(); }

void ReadinessSocket::Remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  fd_.reset();
}

std::string ReadinessSocket::EnvironmentEntry() const { return "NOTIFY_SOCKET=" + path_; }

ReadinessSocket::Outcome ReadinessSocket::WaitReady(ChildProcess& child, int timeout_ms,
                                                    const std::function<bool()>& cancelled) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(std::max(timeout_ms, 0));
  for (;;) {
    // One that ended is not ready, whatever it said before.
    if (child.Poll()) return Outcome::kEnded;
    if (ReadyFrom(fd_.get(), child.pid())) return Outcome::kReady;
    if (cancelled && cancelled()) return Outcome::kCancelled;
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return Outcome::kTimedOut;
    detail::WaitReadable(fd_.get(), static_cast<int>(std::min<uint64_t>(deadline - now, kLookMs)));
  }
}

}  // namespace cv::platform
