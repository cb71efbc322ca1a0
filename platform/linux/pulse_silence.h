#pragma once
// When captured sound counts as silence: digital zeros that last at least
// one period. A short run of zeros inside sound (a sine crossing zero in a
// one-frame fragment) is not silence.
#include <cstdint>

namespace cv::platform::pulse {

class SilenceRun {
 public:
  explicit SilenceRun(uint32_t period_frames = 0) : period_(period_frames) {}
  // The next packet: `frames` frames, all zero or not. True when it is silent.
  bool Add(bool all_zero, uint32_t frames) {
    run_ = all_zero ? run_ + frames : 0;
    return all_zero && run_ >= period_;
  }

 private:
  uint64_t period_;
  uint64_t run_ = 0;  // zero frames up to the last packet
};

}  // namespace cv::platform::pulse
