#pragma once
// Waiting on descriptors with a time-out that survives signals.
#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

namespace cv::platform::detail {

// poll() on the given set until something is ready or timeout_ms (< 0: for
// ever) elapsed; EINTR resumes with the time left. Returns poll's count
// (0 on time-out) or -errno.
inline int PollFor(pollfd* fds, nfds_t n, int timeout_ms) {
  const uint64_t deadline = timeout_ms < 0 ? 0 : MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      uint64_t now = MonotonicMs();
      left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    int r = poll(fds, n, left);
    if (r >= 0) return r;
    if (errno != EINTR) return -errno;
  }
}

// Waits until fd is readable (or hung up). 1 ready, 0 time-out, -errno.
inline int WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return PollFor(&p, 1, timeout_ms);
}

}  // namespace cv::platform::detail
