// The Bgra32 to YCbCr 4:2:0 kernel built for AVX (VEX-encoded 128-bit), used by CpuVariant 5.
// This file alone is compiled with that target flag (see CMakeLists.txt).
#if defined(__x86_64__) || defined(__i386__)
#include "vidpump/imaging/color_convert_x86_kernel.h"
#include "vidpump/imaging/cpu_probe.h"

namespace cv::imaging::avx {

ImageStatus ConvertBgra32ToYuv420Vex(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                     const int32_t steps[3], ImageSize size) {
  return ConvertBgra32ToYuv420Kernel(src, srcStep, planes, steps, size);
}

ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  if (CpuHasAvx2()) return avx2::ConvertBgra32ToYuv420(src, srcStep, planes, steps, size);
  return ConvertBgra32ToYuv420Vex(src, srcStep, planes, steps, size);
}

}  // namespace cv::imaging::avx
#endif
