#pragma once
// The row functions of variant 5 on a processor with AVX2: the 8-bit linear
// rows run on the AVX2 kernels (linear_kernels_avx2.h), the 8-bit cubic and
// Lanczos rows on those of tap_kernels_avx2.h. Use only where
// CpuHasAvx2 is true.
#include "vidpump/imaging/row_functions.h"

namespace cv::imaging {

extern const RowFunctionTable kAvx2RowFunctions;
// Its 8-bit linear kernels.
extern const LinearKernels8u kAvx2LinearKernels8u;

}  // namespace cv::imaging
