// The row function tables of the dispatch variants.
#include "vidpump/imaging/row_functions.h"

#include "vidpump/imaging/tap_kernels_avx2.h"

namespace cv::imaging {

// The generic table takes the 8-bit generic linear kernels and leaves every other template
// argument of RowFunctionsWith at its default.
constinit const RowFunctionTable kGenericRowFunctions =
    RowFunctionsWith<kGenericLinearKernels<uint8_t>>();
#if defined(__SSE2__)
// Tap row functions for 8-bit samples: cubic with 4 taps and Lanczos with 6, each in two variants
// chosen by the last template argument.
constexpr TapRowFunctions8u kSse2TapRows8u = {TapRowsOf<uint8_t, 4, sse2::kCubicKernels8u, false>,
                                              TapRowsOf<uint8_t, 4, sse2::kCubicKernels8u, true>,
                                              TapRowsOf<uint8_t, 6, sse2::kLanczosKernels8u, false>,
                                              TapRowsOf<uint8_t, 6, sse2::kLanczosKernels8u, true>};
// When SSE2 is targeted, the SIMD table also carries the SSE2 super-sampling and tap rows.
constinit const RowFunctionTable kSimdRowFunctions =
    RowFunctionsWith<kSimdLinearKernels8u, sse2::SuperSampleInt8u, true, kSse2TapRows8u,
                     sse2::SuperSampleGeneral8u>();
#else
// Without SSE2, only the linear kernels differ from the defaults.
constinit const RowFunctionTable kSimdRowFunctions = RowFunctionsWith<kSimdLinearKernels8u>();
#endif

}  // namespace cv::imaging
