// Built at the SSE2 baseline: only the kernels it names are AVX2 code.
#include "vidpump/imaging/row_functions_avx2.h"

#include "vidpump/imaging/linear_kernels_avx2.h"
#include "vidpump/imaging/tap_kernels_avx2.h"

namespace cv::imaging {

#if defined(__x86_64__) || defined(__i386__)
// On x86 the 8-bit linear set keeps the generic first kernel, LinearFilterRow8uC1, and takes every
// other entry from the avx2 namespace.
constinit const LinearKernels8u kAvx2LinearKernels8u = {
    LinearFilterRow8uC1,      avx2::LinearFilterRow8uC3,  avx2::LinearFilterRow8uC4,
    avx2::LinearBlendRows8u,  avx2::LinearBlendRows8uAC4, avx2::LinearHalveRow8uC4,
    avx2::LinearHalveRow8uC3,
};
#else
// Elsewhere the generic 8-bit kernels fill the set, so the tables below still build.
constinit const LinearKernels8u kAvx2LinearKernels8u = kGenericLinearKernels<uint8_t>;
#endif

// Cubic rows take 4 taps and Lanczos rows 6; the last argument picks the one-sample form, in the
// field order cubic, cubicOneSample, lanczos, lanczosOneSample.
constexpr TapRowFunctions8u kAvx2TapRows8u = {TapRowsOf<uint8_t, 4, avx2::kCubicKernels8u, false>,
                                              TapRowsOf<uint8_t, 4, avx2::kCubicKernels8u, true>,
                                              TapRowsOf<uint8_t, 6, avx2::kLanczosKernels8u, false>,
                                              TapRowsOf<uint8_t, 6, avx2::kLanczosKernels8u, true>};

#if defined(__SSE2__)
// With SSE2 the super-sampling drivers and the nearest copies switch to their faster forms as
// well.
constinit const RowFunctionTable kAvx2RowFunctions =
    RowFunctionsWith<kAvx2LinearKernels8u, sse2::SuperSampleInt8uAvx2, true, kAvx2TapRows8u,
                     sse2::SuperSampleGeneral8uAvx2>();
#else
// Here only the 8-bit linear kernels differ from the generic table.
constinit const RowFunctionTable kAvx2RowFunctions = RowFunctionsWith<kAvx2LinearKernels8u>();
#endif

}  // namespace cv::imaging
