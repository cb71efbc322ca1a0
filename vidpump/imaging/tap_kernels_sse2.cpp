// The SSE2 set of tap_kernels_avx2.h: four doubles as two registers, each
// lane's operations those of the reference.
#include "vidpump/imaging/tap_kernels_avx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "vidpump/imaging/tap_kernels_x86.h"

namespace cv::imaging::sse2 {
namespace {

struct Sse2 {
  struct Doubles {
    __m128d lo, hi;
  };
  static Doubles Zero() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
  static Doubles Set1(float w) {
    const __m128d v = _mm_set1_pd(static_cast<double>(w));
    return {v, v};
  }
  static Doubles Add(Doubles a, Doubles b) {
    return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)};
  }
  static Doubles Mul(Doubles a, Doubles b) {
    return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
  }
  static Doubles Widen4(int32_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    const __m128i ints = _mm_unpacklo_epi16(words, zero);
    return {_mm_cvtepi32_pd(ints), _mm_cvtepi32_pd(_mm_unpackhi_epi64(ints, ints))};
  }
  static Doubles LoadFloats(const float* p) {
    const __m128 f = _mm_loadu_ps(p);
    return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
  }
  static __m128 ToFloats(Doubles v) {
    return _mm_movelh_ps(_mm_cvtpd_ps(v.lo), _mm_cvtpd_ps(v.hi));
  }
  // trunc(sum + 0.5000001) limited to [0, 255]: limiting before truncating
  // gives the same (trunc keeps [0, 255] in [0, 255] and 255.x at 255), and a
  // sum that is not a number gives 0, as max takes its second operand then.
  static __m128i Result8u(Doubles sum) {
    const __m128d half = _mm_set1_pd(0.5000001), zero = _mm_setzero_pd(), top = _mm_set1_pd(255);
    const __m128d lo = _mm_min_pd(_mm_max_pd(_mm_add_pd(sum.lo, half), zero), top);
    const __m128d hi = _mm_min_pd(_mm_max_pd(_mm_add_pd(sum.hi, half), zero), top);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
  }
};

}  // namespace

constinit const TapKernels<uint8_t, 4> kCubicKernels8u = TapKernelsX86<Sse2>::Set<4>();
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = TapKernelsX86<Sse2>::Set<6>();

}  // namespace cv::imaging::sse2
#else
namespace cv::imaging::sse2 {
constinit const TapKernels<uint8_t, 4> kCubicKernels8u = kTapReferenceKernels<uint8_t, 4>;
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = kTapReferenceKernels<uint8_t, 6>;
}  // namespace cv::imaging::sse2
#endif
