/*
 * Holds samples in one buffer of twice the frame size: Push appends at the fill mark and Pop takes
 * from the front, shifting the rest down so data starts at zero.
 */
#include "audpump/audio_fifo.h"

#include <cstring>
#include <new>

namespace cv::audpump {

int AudioFifo::Init(int32_t capacity) {
  if (capacity <= 0) return -1;
  storage_.reset(new (std::nothrow) uint8_t[2 * static_cast<size_t>(capacity)]);
  if (!storage_) return -1;
  capacity_ = capacity;
  fill_ = 0;
  return 0;
}

int AudioFifo::Push(const uint8_t* data, size_t n) {
  const size_t limit = 2 * static_cast<size_t>(capacity_);
  // Compared as room left, so a huge n cannot overflow a sum.
  if (n > limit - static_cast<size_t>(fill_)) return -1;
  if (n == 0) return 0;
  std::memcpy(storage_.get() + fill_, data, n);
  fill_ += static_cast<int32_t>(n);
  return 0;
}

int AudioFifo::Pop(uint8_t* destination, size_t n) {
  if (n > static_cast<size_t>(fill_)) return -1;
  std::memcpy(destination, storage_.get(), n);
  std::memmove(storage_.get(), storage_.get() + n, static_cast<size_t>(fill_) - n);
  fill_ -= static_cast<int32_t>(n);
  return 0;
}

}  // namespace cv::audpump
