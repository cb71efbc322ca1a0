#pragma once
// The sink's byte FIFO: up to two frames of samples waiting for a whole frame.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace cv::audpump {

class AudioFifo {
 public:
  AudioFifo() = default;
  AudioFifo(const AudioFifo&) = delete;
  AudioFifo& operator=(const AudioFifo&) = delete;

  // Storage for two frames of `capacity` bytes; -1 when it cannot be had.
  int Init(int32_t capacity);
  // Appends n bytes; -1 without copying anything when more than two frames
  // would then be held.
  int Push(const uint8_t* data, size_t n);
  // Moves the first n bytes to `destination` and the rest to the front;
  // -1 when fewer than n bytes are held.
  int Pop(uint8_t* destination, size_t n);
  void Reset() { fill_ = 0; }
  // At least one frame is held.
  bool IsFull() const { return capacity_ > 0 && fill_ >= capacity_; }

  int32_t capacity() const { return capacity_; }
  int32_t fill() const { return fill_; }

 private:
  int32_t capacity_ = 0;
  int32_t fill_ = 0;
  std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace cv::audpump
