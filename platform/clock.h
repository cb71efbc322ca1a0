#pragma once
// Millisecond clocks.
#include <cstdint>

namespace cv::platform {

// The multimedia clock (timeGetTime): ms since boot, wrapping at 2^32. Read
// from CLOCK_MONOTONIC, so vidpump's and audpump's time stamps share one base.
uint32_t MultimediaMs();

// GetTickCount: ms since boot, 32-bit, wrapping.
uint32_t TickCountMs();

// Monotonic ms as 64 bits for intervals.
uint64_t MonotonicMs();

void SleepMs(uint32_t ms);

}  // namespace cv::platform
