#pragma once
// AVX2-built kernels of the 8-bit cubic family and Lanczos: each pixel's
// samples (four doubles) and four samples of a blend at once, with the
// reference's order of operations and roundings, so the results are the
// reference kernels' bit for bit. The one-sample filter is the reference's.
// Call them only where CpuHasAvx2 is true.
#include <cstdint>

#include "vidpump/imaging/tap_rows.h"

namespace cv::imaging::avx2 {

extern const TapKernels<uint8_t, 4> kCubicKernels8u;
extern const TapKernels<uint8_t, 6> kLanczosKernels8u;

// Row functions of those kernels (N = 4 or 6): TapRows, or with kOneSample
// TapRowsC1.
template <int N, bool kOneSample>
void TapRows8u(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
               int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
               const float* rowWeights, const float* colWeights, float* const* cached,
               int32_t pixelStride, int32_t channelCode);

}  // namespace cv::imaging::avx2
