// Built with -mavx2 (and -ffp-contract=off: a multiply and an add stay two
// roundings, as in the reference); only AVX and SSE4.1 instructions are used.
#include "vidpump/imaging/tap_kernels_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "vidpump/imaging/doubles_x86.h"
#include "vidpump/imaging/tap_kernels_x86.h"

namespace cv::imaging::avx2 {

constinit const TapKernels<uint8_t, 4> kCubicKernels8u = TapKernelsX86<AvxDoubles>::Set<4>();
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = TapKernelsX86<AvxDoubles>::Set<6>();

}  // namespace cv::imaging::avx2
#else
namespace cv::imaging::avx2 {
constinit const TapKernels<uint8_t, 4> kCubicKernels8u = kTapReferenceKernels<uint8_t, 4>;
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = kTapReferenceKernels<uint8_t, 6>;
}  // namespace cv::imaging::avx2
#endif
