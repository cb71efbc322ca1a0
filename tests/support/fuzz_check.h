#pragma once
// For libFuzzer targets: a broken property ends the run as a crash, so the
// input is kept (assert would be compiled out in release builds).
namespace cv::fuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace cv::fuzz
