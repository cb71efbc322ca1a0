// The SSE2 set of tap_kernels_avx2.h: four doubles as two registers, each
// lane's operations those of the reference.
#include "vidpump/imaging/tap_kernels_avx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "vidpump/imaging/doubles_x86.h"
#include "vidpump/imaging/tap_kernels_x86.h"

namespace cv::imaging::sse2 {

constinit const TapKernels<uint8_t, 4> kCubicKernels8u = TapKernelsX86<Sse2Doubles>::Set<4>();
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = TapKernelsX86<Sse2Doubles>::Set<6>();

}  // namespace cv::imaging::sse2
#else
namespace cv::imaging::sse2 {
constinit const TapKernels<uint8_t, 4> kCubicKernels8u = kTapReferenceKernels<uint8_t, 4>;
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = kTapReferenceKernels<uint8_t, 6>;
}  // namespace cv::imaging::sse2
#endif
