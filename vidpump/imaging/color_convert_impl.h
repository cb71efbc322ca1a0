#pragma once
// Implementations behind the dispatched colour conversions.
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

// Studio-range integer coefficients: Y from one pixel, Cb and Cr from the sums
// of a 2 x 2 block's four B, G and R (each sum 0 to 1020).
inline int32_t LumaOf(int32_t b, int32_t g, int32_t r) {
  return (6423 * b + 33030 * g + 16843 * r + 1081344) >> 16;
}
inline int32_t CbOf(int32_t sb, int32_t sg, int32_t sr) {
  return (28770 * sb - 19071 * sg - 9699 * sr + 33587200) >> 18;
}
inline int32_t CrOf(int32_t sb, int32_t sg, int32_t sr) {
  return (28770 * sr - 24117 * sg - 4653 * sb + 33587200) >> 18;
}

// Argument checks shared by the three YCbCr conversions.
ImageStatus CheckYuv420Args(const void* src, uint8_t* const planes[3], const int32_t steps[3],
                            ImageSize size);

namespace generic {
ImageStatus ConvertBgr24ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                 const int32_t steps[3], ImageSize size);
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
ImageStatus ConvertRgb565ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
ImageStatus ConvertRgb565ToBgr24(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                 int32_t dstStep, ImageSize size);
}  // namespace generic

#if defined(__SSE2__)
namespace sse2 {
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
}  // namespace sse2
#endif

}  // namespace cv::imaging
