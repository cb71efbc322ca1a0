/*
 * Sets Linux socket options on a Socket and polls several sockets at once. SetDeadPeerDetection
 * turns keepalive on with the given idle time, probe interval and probe count, and sets
 * TCP_USER_TIMEOUT. The first setsockopt that fails stops the chain, and its errno is returned.
 * WaitReadableAny fills one flag per socket.
 */
#include "platform/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "platform/linux/fd_wait.h"

namespace cv::platform {

Status SetSendBufferSize(Socket& s, int bytes) {
  if (setsockopt(s.fd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) return {errno};
  return {};
}

Status SetDeadPeerDetection(Socket& s, int idle_s, int interval_s, int count, int user_timeout_ms) {
  const int on = 1;
  const unsigned timeout = static_cast<unsigned>(user_timeout_ms);
  if (setsockopt(s.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(s.fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0 ||
      setsockopt(s.fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0 ||
      setsockopt(s.fd(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0 ||
      setsockopt(s.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) != 0) {
    return {errno};
  }
  return {};
}

Result<int> WaitReadableAny(Socket* const* sockets, bool* readable, size_t count, int timeout_ms) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    readable[i] = false;
    // Null or invalid entries get fd -1 and so are never marked readable.
    const bool valid = sockets[i] && sockets[i]->valid();
    // A negative descriptor is ignored by poll.
    fds[i] = pollfd{valid ? sockets[i]->fd() : -1, POLLIN, 0};
  }
  const int r = detail::PollFor(fds.data(), fds.size(), timeout_ms);
  if (r < 0) return Result<int>::Error(-r);
  for (size_t i = 0; i < count; ++i) {
    // Hangups and errors count as readable, so the caller's next receive sees the close or the
    // error instead of waiting for data.
    readable[i] = fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0;
  }
  // r is the number of descriptors with events, and zero when the timeout passed.
  return r;
}

}  // namespace cv::platform
