/*
 * Implements IPv4 TCP sockets on Linux, with each Socket owning its descriptor through UniqueFd.
 * Listen and Connect both build the address and a close-on-exec socket through NewTcpSocket. Send
 * and receive calls retry on EINTR and report SO_RCVTIMEO/SO_SNDTIMEO expiry as ETIMEDOUT. The All
 * variants loop until every byte has moved. ToWsaError maps these errno values to Winsock-style
 * codes, and sends use MSG_NOSIGNAL so a reset peer gives EPIPE rather than a signal.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/fd_wait.h"

namespace cv::platform {
namespace {

template <class T>
Result<T> Fail(int err) {
  return Result<T>::Error(err);
}

// A receive or send that SO_RCVTIMEO/SO_SNDTIMEO cut short reports EAGAIN;
// the callers read it as a time-out.
int TimeoutErrno(int err) { return (err == EAGAIN || err == EWOULDBLOCK) ? ETIMEDOUT : err; }

// Accepts only the literal "localhost" or a dotted IPv4 address; no name lookup is done, so any
// other host name makes NewTcpSocket return EINVAL.
bool ParseIpv4(const std::string& host, in_addr* out) {
  if (host == "localhost") {
    out->s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  return inet_pton(AF_INET, host.c_str(), out) == 1;
}

// Address for host:port and a fresh TCP socket (close-on-exec) to use it with.
Status NewTcpSocket(const std::string& host, uint16_t port, sockaddr_in* sa, UniqueFd* fd) {
  sa->sin_family = AF_INET;
  sa->sin_port = htons(port);
  if (!ParseIpv4(host, &sa->sin_addr)) return {EINVAL};
  fd->reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd->valid()) return {errno};
  return {};
}

Status SetTimeout(int fd, int opt, int ms) {
  if (ms < 0) return {EINVAL};
  // Splits milliseconds into seconds and microseconds: 2500 becomes {2, 500000}. A zero timeout
  // means the socket never times out.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv) != 0) return {errno};
  return {};
}

// Waits for a connect in progress and reads its outcome.
Status FinishConnect(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  int r = detail::PollFor(&p, 1, timeout_ms);
  // PollFor reports failure as a negated errno, so -r gives the positive code back.
  if (r < 0) return {-r};
  if (r == 0) return {ETIMEDOUT};
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return {errno};
  // SO_ERROR holds the connect outcome: zero on success, or for example ECONNREFUSED, which
  // becomes the Status error.
  return {err};
}

Result<sockaddr_in> Address(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
               : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (r != 0) return Fail<sockaddr_in>(errno);
  return a;
}

}  // namespace

// Every form of time-out becomes kWsaTimedOut, refusals and resets get their own codes, and any
// other errno passes through unchanged.
int ToWsaError(int err) {
  switch (err) {
    case ETIMEDOUT:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kWsaTimedOut;
    case ECONNREFUSED:
      return kWsaConnRefused;
    case ECONNRESET:
    case EPIPE:  // a send on a connection the peer reset
      return kWsaConnReset;
    default:
      return err;
  }
}

void IgnoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

Result<Socket> Socket::Listen(const std::string& addr, uint16_t port, int backlog) {
  sockaddr_in sa{};
  UniqueFd fd;
  if (Status st = NewTcpSocket(addr, port, &sa, &fd); !st) return Fail<Socket>(st.error);
  int one = 1;
  // SO_REUSEADDR lets the port be bound again while earlier connections on it are still in
  // TIME_WAIT.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return Fail<Socket>(errno);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fail<Socket>(errno);
  if (listen(fd.get(), backlog) != 0) return Fail<Socket>(errno);
  return Socket(std::move(fd));
}

Result<Socket> Socket::Connect(const std::string& host, uint16_t port, int timeout_ms) {
  sockaddr_in sa{};
  UniqueFd fd;
  if (Status st = NewTcpSocket(host, port, &sa, &fd); !st) return Fail<Socket>(st.error);
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0) return Fail<Socket>(errno);
  // Bounded: connect without blocking and wait for the outcome.
  if (timeout_ms >= 0 && fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return Fail<Socket>(errno);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // EINTR: the connect goes on in the background, as EINPROGRESS does.
    if (errno != EINPROGRESS && errno != EINTR) return Fail<Socket>(errno);
    if (Status s = FinishConnect(fd.get(), timeout_ms); !s) return Fail<Socket>(s.error);
  }
  // Restores the original flags so that later receives and sends block again, bounded only by
  // their socket timeouts.
  if (fcntl(fd.get(), F_SETFL, flags) != 0) return Fail<Socket>(errno);
  return Socket(std::move(fd));
}

Result<Socket> Socket::Accept(sockaddr_in* peer) {
  for (;;) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int c = accept4(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (c >= 0) {
      if (peer) *peer = a;
      return Socket(UniqueFd(c));
    }
    // EINTR, and a connection aborted before it was taken, leave the listener usable, so accept is
    // simply tried again.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // A listener that Shutdown() stopped is no longer listening: EINVAL.
    return Fail<Socket>(errno == EINVAL ? ECANCELED : errno);
  }
}

Result<bool> Socket::WaitReadable(int timeout_ms) {
  int r = detail::WaitReadable(fd_.get(), timeout_ms);
  if (r < 0) return Result<bool>::Error(-r);
  // A positive count means the socket is readable; zero means the timeout passed first.
  return r > 0;
}

Result<size_t> Socket::RecvSome(void* buf, size_t len) {
  for (;;) {
    ssize_t n = recv(fd_.get(), buf, len, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail<size_t>(TimeoutErrno(errno));
  }
}

Result<size_t> Socket::SendSome(const void* buf, size_t len) {
  for (;;) {
    ssize_t n = send(fd_.get(), buf, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail<size_t>(TimeoutErrno(errno));
  }
}

Status Socket::RecvAll(void* buf, size_t len) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    auto n = RecvSome(p, len);
    if (!n) return {n.error()};
    // A zero-byte read is the peer's orderly close; with bytes still owed, it is reported as
    // ECONNRESET.
    if (*n == 0) return {ECONNRESET};
    p += *n;
    len -= *n;
  }
  return {};
}

Status Socket::SendAll(const void* buf, size_t len) {
  auto* p = static_cast<const char*>(buf);
  while (len > 0) {
    auto n = SendSome(p, len);
    if (!n) return {n.error()};
    p += *n;
    len -= *n;
  }
  return {};
}

Status Socket::SendAllGather(std::initializer_list<iovec> parts) {
  constexpr size_t kMaxParts = 8;
  // At most eight parts fit the fixed array; more fail with EINVAL before anything is sent.
  if (parts.size() > kMaxParts) return {EINVAL};
  iovec left[kMaxParts];
  size_t count = 0;
  for (const iovec& part : parts) {
    // Empty parts are dropped, so input that is all empty sends nothing and returns success at
    // once.
    if (part.iov_len != 0) left[count++] = part;
  }
  iovec* next = left;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = count;
    const ssize_t n = sendmsg(fd_.get(), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {TimeoutErrno(errno)};
    }
    // Drop what went out; a part sent in part keeps its rest.
    auto sent = static_cast<size_t>(n);
    // With parts of 10 and 20 bytes and 15 sent, the first part is dropped, and the second keeps
    // its last 15 bytes with its base moved on by 5.
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return {};
}

Status Socket::SetRecvTimeout(int ms) { return SetTimeout(fd_.get(), SO_RCVTIMEO, ms); }
Status Socket::SetSendTimeout(int ms) { return SetTimeout(fd_.get(), SO_SNDTIMEO, ms); }

Status Socket::SetNoDelay(bool on) {
  int v = on ? 1 : 0;
  if (setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return {errno};
  return {};
}

// SHUT_RDWR makes a blocked Accept fail with EINVAL and a blocked receive return zero; the
// descriptor itself is not closed here.
void Socket::Shutdown() {
  if (fd_.valid()) shutdown(fd_.get(), SHUT_RDWR);
}

Result<sockaddr_in> Socket::LocalAddress() const { return Address(fd_.get(), false); }
Result<sockaddr_in> Socket::PeerAddress() const { return Address(fd_.get(), true); }

uint16_t Socket::LocalPort() const {
  auto a = LocalAddress();
  // Zero when the local address cannot be read.
  return a ? ntohs(a->sin_port) : 0;
}

}  // namespace cv::platform
