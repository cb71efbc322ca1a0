#pragma once
// Four doubles at a time, for the 8-bit kernels that repeat the reference's
// double arithmetic lane by lane: SSE2 (two registers) and, in a file built
// with -mavx2, AVX (one register). Everything here has internal linkage, so
// that no copy built for one instruction set stands in for another's.
#include <emmintrin.h>

#include <cstdint>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace cv::imaging {
namespace {  // NOLINT(google-build-namespaces): one copy per kernel file

struct Sse2Doubles {
  struct Doubles {
    __m128d lo, hi;
  };
  static Doubles Zero() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
  static Doubles Broadcast(double w) {
    const __m128d v = _mm_set1_pd(w);
    return {v, v};
  }
  static Doubles Set1(float w) { return Broadcast(static_cast<double>(w)); }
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
  static Doubles FromFloats(__m128 f) {
    return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
  }
  // Two pairs of floats, each widened straight from memory.
  static Doubles LoadFloats(const float* p) {
    auto pair = [](const float* q) {
      return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))));
    };
    return {pair(p), pair(p + 2)};
  }
  static __m128 ToFloats(Doubles v) {
    return _mm_movelh_ps(_mm_cvtpd_ps(v.lo), _mm_cvtpd_ps(v.hi));
  }
  // trunc(sum + 0.5000001) for a byte, see Trunc8u.
  static __m128i Result8u(Doubles sum) { return Trunc8u(Add(sum, Broadcast(0.5000001))); }
  // trunc(v) as four 32-bit integers that the signed and unsigned saturating
  // packs (_mm_packs_epi32, then _mm_packus_epi16) take to trunc(v) limited
  // to [0, 255]: v is limited to 255 first (from above only: min returns its
  // second operand for a v that is not a number, which truncates to the
  // least integer, as every v below 0 gives a non-positive one, and packs to
  // 0).
  static __m128i Trunc8u(Doubles v) {
    const __m128d top = _mm_set1_pd(255);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(top, v.lo)),
                              _mm_cvttpd_epi32(_mm_min_pd(top, v.hi)));
  }
};

#if defined(__AVX2__)
struct AvxDoubles {
  using Doubles = __m256d;
  static __m256d Zero() { return _mm256_setzero_pd(); }
  static __m256d Broadcast(double w) { return _mm256_set1_pd(w); }
  static __m256d Set1(float w) { return _mm256_set1_pd(static_cast<double>(w)); }
  static __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
  static __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
  static __m256d Widen4(int32_t bytes) {
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
  }
  static __m256d FromFloats(__m128 f) { return _mm256_cvtps_pd(f); }
  static __m256d LoadFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static __m128 ToFloats(__m256d v) { return _mm256_cvtpd_ps(v); }
  static __m128i Result8u(__m256d sum) {
    return Trunc8u(_mm256_add_pd(sum, _mm256_set1_pd(0.5000001)));
  }
  // As Sse2Doubles::Trunc8u.
  static __m128i Trunc8u(__m256d v) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_set1_pd(255), v));
  }
};
#endif

}  // namespace
}  // namespace cv::imaging
