// Built with -mavx2 (and -ffp-contract=off: a multiply and an add stay two
// roundings, as in the reference); only AVX and SSE4.1 instructions are used.
#include "vidpump/imaging/tap_kernels_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>

namespace cv::imaging::avx2 {
namespace {

// The rows from sample j on, for the reference kernel that takes a row's tail.
template <int N>
inline std::array<const float*, N> OffsetRows(const float* const* rows, ptrdiff_t j) {
  std::array<const float*, N> out;
  for (int k = 0; k < N; ++k) out[k] = rows[k] + j;
  return out;
}

// Four bytes widened to four doubles.
inline __m256d Widen4(int32_t bytes) {
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

inline int32_t Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Three bytes without touching a fourth (the last pixel of a packed row).
inline int32_t Load3(const uint8_t* p) {
  uint16_t lo;
  std::memcpy(&lo, p, 2);
  return static_cast<int32_t>(lo) | static_cast<int32_t>(p[2]) << 16;
}

// sum = ((0 + x0 w0) + x1 w1) + ... in double, as the reference's loop.
template <int N, class Load>
inline __m256d TapSum(const uint8_t* p, ptrdiff_t stride, const float* w, Load load) {
  __m256d sum = _mm256_setzero_pd();
  for (int k = 0; k < N; ++k) {
    const __m256d x = Widen4(load(p + k * stride));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(x, _mm256_set1_pd(static_cast<double>(w[k]))));
  }
  return sum;
}

template <int N>
void FilterRowC4(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                 const float* colWeights, float* cached) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* p = srcRow + colOffsets[i] + kFirstTap<N> * 4;
    const __m256d sum = TapSum<N>(p, 4, colWeights + N * i, Load4);
    _mm_storeu_ps(cached + 4 * i, _mm256_cvtpd_ps(sum));
  }
}

// Three samples at a pixel stride of 3 or 4: the fourth lane is computed and
// dropped; it is written over by the next pixel's samples, and the last
// pixel stores three floats only. At stride 3 a pixel whose taps start left
// of the last pixel's reads four bytes a tap (its last tap's fourth byte is
// at most the last pixel's last sample); others read three.
template <int N>
void FilterRowC3(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                 const int32_t* colOffsets, const float* colWeights, float* cached) {
  if (count <= 0) return;
  const ptrdiff_t stride = pixelStride;
  const ptrdiff_t last = count - 1;
  const int32_t lastOffset = colOffsets[last];
  for (ptrdiff_t i = 0; i < last; ++i) {
    const uint8_t* p = srcRow + colOffsets[i] + kFirstTap<N> * stride;
    const __m256d sum = stride == 4 || colOffsets[i] < lastOffset
                            ? TapSum<N>(p, stride, colWeights + N * i, Load4)
                            : TapSum<N>(p, stride, colWeights + N * i, Load3);
    _mm_storeu_ps(cached + 3 * i, _mm256_cvtpd_ps(sum));
  }
  const uint8_t* p = srcRow + colOffsets[last] + kFirstTap<N> * stride;
  const __m128 v = _mm256_cvtpd_ps(TapSum<N>(p, stride, colWeights + N * last, Load3));
  float* out = cached + 3 * last;
  _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
  _mm_store_ss(out + 2, _mm_movehl_ps(v, v));
}

// sum over k of rows[k][j..j+3] x weights[k] in double, then the 8-bit
// TapResult: trunc(sum + 0.5000001), limited to [0, 255] (a sum that is not a
// number gives 0, as max takes its second operand then).
template <int N>
inline __m128i Blend4(const float* const* rows, ptrdiff_t j, const __m256d* w) {
  __m256d sum = _mm256_setzero_pd();
  for (int k = 0; k < N; ++k) {
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(rows[k] + j)), w[k]));
  }
  __m256d n = _mm256_round_pd(_mm256_add_pd(sum, _mm256_set1_pd(0.5000001)),
                              _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  n = _mm256_min_pd(_mm256_max_pd(n, _mm256_setzero_pd()), _mm256_set1_pd(255));
  return _mm256_cvttpd_epi32(n);
}

template <int N>
inline void Weights(const float* weights, __m256d* w) {
  for (int k = 0; k < N; ++k) w[k] = _mm256_set1_pd(static_cast<double>(weights[k]));
}

template <int N>
void BlendRows(uint8_t* dst, int32_t count, const float* weights, const float* const* rows) {
  __m256d w[N];
  Weights<N>(weights, w);
  ptrdiff_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m128i words = _mm_packs_epi32(Blend4<N>(rows, j, w), Blend4<N>(rows, j + 4, w));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(words, words));
  }
  if (j + 4 <= count) {
    const __m128i words = _mm_packs_epi32(Blend4<N>(rows, j, w), _mm_setzero_si128());
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(dst + j, &bytes, 4);
    j += 4;
  }
  if (j < count) {
    TapReference<uint8_t, N>::BlendRows(dst + j, static_cast<int32_t>(count - j), weights,
                                        OffsetRows<N>(rows, j).data());
  }
}

// Every pixel but the last reads one float of the next pixel (the fourth
// lane) and keeps its own fourth byte.
template <int N>
void BlendRowsAC4(uint8_t* dst, int32_t count, const float* weights, const float* const* rows) {
  if (count <= 0) return;
  __m256d w[N];
  Weights<N>(weights, w);
  const ptrdiff_t last = count - 1;
  const __m128i keep = _mm_cvtsi32_si128(static_cast<int32_t>(0xff000000u));
  for (ptrdiff_t p = 0; p < last; ++p) {
    const __m128i words = _mm_packs_epi32(Blend4<N>(rows, 3 * p, w), _mm_setzero_si128());
    const __m128i bytes = _mm_packus_epi16(words, words);
    uint8_t* out = dst + 4 * p;
    const __m128i old = _mm_cvtsi32_si128(Load4(out));
    const int32_t merged =
        _mm_cvtsi128_si32(_mm_or_si128(_mm_and_si128(old, keep), _mm_andnot_si128(keep, bytes)));
    std::memcpy(out, &merged, 4);
  }
  TapReference<uint8_t, N>::BlendRowsAC4(dst + 4 * last, 1, weights,
                                         OffsetRows<N>(rows, 3 * last).data());
}

template <int N>
constexpr TapKernels<uint8_t, N> KernelsOf() {
  return {TapReference<uint8_t, N>::FilterRowC1, FilterRowC3<N>, FilterRowC4<N>, BlendRows<N>,
          BlendRowsAC4<N>};
}

}  // namespace

constinit const TapKernels<uint8_t, 4> kCubicKernels8u = KernelsOf<4>();
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = KernelsOf<6>();

}  // namespace cv::imaging::avx2
#else
namespace cv::imaging::avx2 {
constinit const TapKernels<uint8_t, 4> kCubicKernels8u = kTapReferenceKernels<uint8_t, 4>;
constinit const TapKernels<uint8_t, 6> kLanczosKernels8u = kTapReferenceKernels<uint8_t, 6>;
}  // namespace cv::imaging::avx2
#endif

namespace cv::imaging::avx2 {

template <int N, bool kOneSample>
void TapRows8u(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
               int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
               const float* rowWeights, const float* colWeights, float* const* cached,
               int32_t pixelStride, int32_t channelCode) {
  const TapKernels<uint8_t, N>* kernels;
  if constexpr (N == 4) {
    kernels = &kCubicKernels8u;
  } else {
    kernels = &kLanczosKernels8u;
  }
  TapRowsWith<uint8_t, N>(*kernels, src, dst, srcStep, dstStep, width, height, rowOffsets,
                          colOffsets, rowWeights, colWeights, cached, kOneSample ? 1 : pixelStride,
                          kOneSample ? 1 : channelCode, kOneSample);
}

template void TapRows8u<4, false>(const void*, void*, int32_t, int32_t, int32_t, int32_t,
                                  const int32_t*, const int32_t*, const float*, const float*,
                                  float* const*, int32_t, int32_t);
template void TapRows8u<4, true>(const void*, void*, int32_t, int32_t, int32_t, int32_t,
                                 const int32_t*, const int32_t*, const float*, const float*,
                                 float* const*, int32_t, int32_t);
template void TapRows8u<6, false>(const void*, void*, int32_t, int32_t, int32_t, int32_t,
                                  const int32_t*, const int32_t*, const float*, const float*,
                                  float* const*, int32_t, int32_t);
template void TapRows8u<6, true>(const void*, void*, int32_t, int32_t, int32_t, int32_t,
                                 const int32_t*, const int32_t*, const float*, const float*,
                                 float* const*, int32_t, int32_t);

}  // namespace cv::imaging::avx2
