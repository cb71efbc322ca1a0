/*
 * Local message channels over Unix SOCK_SEQPACKET sockets named in the per-user runtime directory,
 * so each Send arrives as one record. A server Listens, taking over an existing socket file only
 * when nobody accepts on it, and Accepts with a time-out that Shutdown can cut short through a
 * self-pipe; clients Connect by name. The server keeps the device and inode it bound and deletes
 * the file at destruction only while it still matches.
 */
#include "platform/message_pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/linux/fd_wait.h"
#include "platform/linux/runtime_file.h"

namespace cv::platform {
namespace {

template <class T>
Result<T> Fail(int err) {
  return Result<T>::Error(err);
}

Result<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path exactly sizeof sun_path bytes long is
  // already too long.
  if (path.size() >= sizeof sa.sun_path) return Fail<sockaddr_un>(ENAMETOOLONG);
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  return sa;
}

Result<UniqueFd> ConnectTo(const sockaddr_un& sa) {
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail<UniqueFd>(errno);
  // EINTR retries; any other error, such as ECONNREFUSED or ENOENT when nothing listens, is
  // returned.
  while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINTR) return Fail<UniqueFd>(errno);
  }
  return fd;
}

// The socket file at path is left by a server that is gone: it is a socket
// and nobody accepts on it.
bool IsStaleSocket(const sockaddr_un& sa) {
  struct stat st {};
  if (lstat(sa.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  auto probe = ConnectTo(sa);
  // Only a refused connection proves the server is gone; a successful connect or any other error
  // keeps the file.
  return !probe && probe.error() == ECONNREFUSED;
}

}  // namespace

Result<std::string> PipePath(const std::string& name) {
  auto path = detail::RuntimeFilePath(name);
  if (path && path->size() >= sizeof(sockaddr_un::sun_path)) return Fail<std::string>(ENAMETOOLONG);
  return path;
}

Result<MessagePipe> MessagePipe::Connect(const std::string& name) {
  auto path = PipePath(name);
  if (!path) return Fail<MessagePipe>(path.error());
  auto sa = SocketAddress(*path);
  if (!sa) return Fail<MessagePipe>(sa.error());
  auto fd = ConnectTo(*sa);
  if (!fd) return Fail<MessagePipe>(fd.error());
  return MessagePipe(std::move(*fd));
}

Status MessagePipe::Send(const void* data, size_t len) {
  if (len == 0) return {EINVAL};
  for (;;) {
    ssize_t n = send(fd_.get(), data, len, MSG_NOSIGNAL);
    // A record goes whole or not at all, so a short count is reported as EMSGSIZE rather than
    // retried.
    if (n >= 0) return {static_cast<size_t>(n) == len ? 0 : EMSGSIZE};
    if (errno != EINTR) return {errno};
  }
}

Result<size_t> MessagePipe::Receive(void* buf, size_t cap, int timeout_ms) {
  // A negative time-out skips the poll and blocks in recvmsg; otherwise poll bounds the wait, and
  // its expiry gives ETIMEDOUT.
  if (timeout_ms >= 0) {
    int r = detail::WaitReadable(fd_.get(), timeout_ms);
    if (r < 0) return Fail<size_t>(-r);
    if (r == 0) return Fail<size_t>(ETIMEDOUT);
  }
  for (;;) {
    iovec iov{buf, cap};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = recvmsg(fd_.get(), &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail<size_t>(errno);
    }
    // The kernel drops the rest of a record that did not fit: report it
    // rather than hand on a cut record.
    if (msg.msg_flags & MSG_TRUNC) return Fail<size_t>(EMSGSIZE);
    return static_cast<size_t>(n);
  }
}

Result<pid_t> MessagePipe::PeerPid() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Fail<pid_t>(errno);
  return cred.pid;
}

void MessagePipe::Shutdown() {
  // Shuts both directions so the peer, or a thread blocked on this pipe, sees the end; the
  // descriptor stays open.
  if (fd_.valid()) shutdown(fd_.get(), SHUT_RDWR);
}

Result<MessagePipeServer> MessagePipeServer::Listen(const std::string& name) {
  auto path = PipePath(name);
  if (!path) return Fail<MessagePipeServer>(path.error());
  auto sa = SocketAddress(*path);
  if (!sa) return Fail<MessagePipeServer>(sa.error());

  MessagePipeServer server;
  // Non-blocking, so accept4 after poll cannot hang if the waiting client has already left.
  server.fd_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!server.fd_.valid()) return Fail<MessagePipeServer>(errno);
  auto do_bind = [&] { return bind(server.fd_.get(), reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa); };
  if (do_bind() != 0) {
    // A live server on the name keeps its file and Listen fails; only a stale socket is unlinked
    // and bound again.
    if (errno != EADDRINUSE || !IsStaleSocket(*sa)) return Fail<MessagePipeServer>(errno);
    unlink(sa->sun_path);
    if (do_bind() != 0) return Fail<MessagePipeServer>(errno);
  }
  struct stat st {};
  if (lstat(sa->sun_path, &st) == 0) {
    server.dev_ = st.st_dev;
    server.ino_ = st.st_ino;
  }
  server.path_ = *path;
  if (listen(server.fd_.get(), SOMAXCONN) != 0) return Fail<MessagePipeServer>(errno);
  // Self-pipe: Shutdown writes to wake_[1], and Accept polls wake_[0] beside the listening socket.
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Fail<MessagePipeServer>(errno);
  server.wake_[0].reset(wake[0]);
  server.wake_[1].reset(wake[1]);
  return server;
}

void MessagePipeServer::RemoveSocketFile() {
  // A move empties the source's path_, so a moved-from server removes nothing.
  if (!fd_.valid() || path_.empty()) return;
  // Another server may have taken the name over since: leave its file alone.
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
}

MessagePipeServer::~MessagePipeServer() { RemoveSocketFile(); }

MessagePipeServer& MessagePipeServer::operator=(MessagePipeServer&& o) noexcept {
  if (this != &o) {
    RemoveSocketFile();
    fd_ = std::move(o.fd_);
    wake_[0] = std::move(o.wake_[0]);
    wake_[1] = std::move(o.wake_[1]);
    path_ = std::exchange(o.path_, {});
    dev_ = o.dev_;
    ino_ = o.ino_;
  }
  return *this;
}

Result<MessagePipe> MessagePipeServer::Accept(int timeout_ms) {
  if (!fd_.valid()) return Fail<MessagePipe>(EBADF);
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      uint64_t now = MonotonicMs();
      // E.g. a 500 ms time-out with 200 ms spent leaves 300 for PollFor; a negative time-out stays
      // -1 and waits for ever.
      left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
    int r = detail::PollFor(p, 2, left);
    if (r < 0) return Fail<MessagePipe>(-r);
    // The wake pipe is checked first, so a Shutdown wins even when a client is also waiting.
    if (p[1].revents) return Fail<MessagePipe>(ECANCELED);
    if (r == 0) return Fail<MessagePipe>(ETIMEDOUT);
    int c = accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return MessagePipe(UniqueFd(c));
    // The client gave up between poll and accept: wait again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
    // EINVAL, as from a listener already shut down, is reported as ECANCELED, like a wake.
    return Fail<MessagePipe>(errno == EINVAL ? ECANCELED : errno);
  }
}

void MessagePipeServer::Shutdown() {
  if (wake_[1].valid()) {
    // The byte stays in the pipe, so every later Accept fails at once too.
    ssize_t n = write(wake_[1].get(), "x", 1);
    (void)n;
  }
  if (fd_.valid()) shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace cv::platform
