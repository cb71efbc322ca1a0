#pragma once
// Types shared by every image primitive: the status convention, sizes and
// rectangles. Images travel as a pointer plus a row step in bytes; sizes and
// rectangles by value. No primitive allocates or keeps state between calls.
#include <cstdint>

namespace cv::imaging {

// 0 success; negative: an error, nothing was written; positive: a warning,
// the work was done as far as the warning says.
using ImageStatus = int32_t;

inline constexpr ImageStatus kStatusOk = 0;
inline constexpr ImageStatus kStatusNothingToDo = 1;      // destination window is empty
inline constexpr ImageStatus kStatusUnknownCpu = 20;      // no CPUID or not "GenuineIntel"
inline constexpr ImageStatus kStatusUnknownCpuCode = 21;  // SetCpuVariantByCode: unknown code
inline constexpr ImageStatus kStatusRoiOutside = 29;      // source rectangle origin outside source
inline constexpr ImageStatus kStatusOddSize = 35;         // odd last column/row left out
inline constexpr ImageStatus kStatusNoCpuid = 36;         // processor has no CPUID instruction
inline constexpr ImageStatus kStatusSizeError = -6;       // size or rectangle out of range
inline constexpr ImageStatus kStatusNullPointer = -8;     // a required pointer is null
inline constexpr ImageStatus kStatusStepError = -14;      // a row step out of range
inline constexpr ImageStatus kStatusBadInterpolation = -22;  // bad InterpolationCode
inline constexpr ImageStatus kStatusBadFactor = -23;         // bad scale factor (or shift)
inline constexpr ImageStatus kStatusBadChannels = -53;       // bad channel count

struct ImageSize {
  int32_t width;
  int32_t height;
};

// x, y: column and row of the top-left pixel; covers x .. x + width - 1.
struct ImageRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

}  // namespace cv::imaging
