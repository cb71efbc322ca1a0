#pragma once
// Kernels of the 8-bit cubic family and Lanczos: each pixel's samples (four
// doubles) and four samples of a blend at once, with the reference's order of
// operations and roundings, so the results are the reference kernels' bit for
// bit. The one-sample filter is the reference's. The AVX2-built set (call it
// only where CpuHasAvx2 is true) and the SSE2 one (two doubles to a register).
#include <cstdint>

#include "vidpump/imaging/tap_rows.h"

namespace cv::imaging::avx2 {

extern const TapKernels<uint8_t, 4> kCubicKernels8u;
extern const TapKernels<uint8_t, 6> kLanczosKernels8u;

}  // namespace cv::imaging::avx2

namespace cv::imaging::sse2 {

extern const TapKernels<uint8_t, 4> kCubicKernels8u;
extern const TapKernels<uint8_t, 6> kLanczosKernels8u;

}  // namespace cv::imaging::sse2
