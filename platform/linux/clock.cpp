/*
 * Millisecond clocks on CLOCK_MONOTONIC and a sleep that resumes after signals; the 32-bit
 * variants are the 64-bit count cut to its low bits, so they wrap about every 49.7 days.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace cv::platform {

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t MultimediaMs() { return static_cast<uint32_t>(MonotonicMs()); }

uint32_t TickCountMs() { return static_cast<uint32_t>(MonotonicMs()); }

void SleepMs(uint32_t ms) {
  // E.g. 2500 ms becomes 2 s and 500000000 ns.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace cv::platform
