// Built with -mavx2 (and -ffp-contract=off: a multiply and an add stay two
// roundings, as in the reference); only AVX and SSE4.1 instructions are used.
#include "vidpump/imaging/tap_kernels_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "vidpump/imaging/tap_kernels_x86.h"

namespace cv::imaging::avx2 {
namespace {

// Four doubles in one AVX register.
struct Avx {
  using Doubles = __m256d;
  static __m256d Zero() { return _mm256_setzero_pd(); }
  static __m256d Set1(float w) { return _mm256_set1_pd(static_cast<double>(w)); }
  static __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
  static __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
  static __m256d Widen4(int32_t bytes) {
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
  }
  static __m256d LoadFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static __m128 ToFloats(__m256d v) { return _mm256_cvtpd_ps(v); }
  // trunc(sum + 0.5000001), limited to [0, 255] (a sum that is not a number
  // gives 0, as max takes its second operand then).
  static __m128i Result8u(__m256d sum) {
    __m256d n = _mm256_round_pd(_mm256_add_pd(sum, _mm256_set1_pd(0.5000001)),
                                _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    n = _mm256_min_pd(_mm256_max_pd(n, _mm256_setzero_pd()), _mm256_set1_pd(255));
    return _mm256_cvttpd_epi32(n);
  }
};

}  // namespace

constinit const TapKernels<uint8_t, 4> kCubicKernels8u = TapKernelsX86<Avx>::Set<4>();
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = TapKernelsX86<Avx>::Set<6>();

}  // namespace cv::imaging::avx2
#else
namespace cv::imaging::avx2 {
constinit const TapKernels<uint8_t, 4> kCubicKernels8u = kTapReferenceKernels<uint8_t, 4>;
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = kTapReferenceKernels<uint8_t, 6>;
}  // namespace cv::imaging::avx2
#endif
