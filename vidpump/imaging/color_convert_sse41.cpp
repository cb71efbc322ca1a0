// The Bgra32 to YCbCr 4:2:0 kernel built for SSE4.1, used by CpuVariant 4 (SSE4.1).
// This file alone is compiled with that target flag (see CMakeLists.txt).
#if defined(__x86_64__) || defined(__i386__)
#include "vidpump/imaging/color_convert_x86_kernel.h"

namespace cv::imaging::sse41 {

ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  return ConvertBgra32ToYuv420Kernel(src, srcStep, planes, steps, size);
}

}  // namespace cv::imaging::sse41
#endif
