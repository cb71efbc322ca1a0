#pragma once
// The 8-bit cubic and Lanczos kernels over four doubles at a time, for the
// kernel file of each instruction set: V gives the vector of four doubles and
// its operations. Everything here has internal linkage, so that no copy built
// for one instruction set stands in for another's.
#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vidpump/imaging/tap_rows.h"

namespace cv::imaging {
namespace {  // NOLINT(google-build-namespaces): one copy per kernel file

// The rows from sample j on, for the reference kernel that takes a row's tail.
template <int N>
inline std::array<const float*, N> OffsetRows(const float* const* rows, ptrdiff_t j) {
  std::array<const float*, N> out;
  for (int k = 0; k < N; ++k) out[k] = rows[k] + j;
  return out;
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

template <class V>
struct TapKernelsX86 {
  using D = typename V::Doubles;

  // The N taps of successive pixels widened to doubles, kept from one pixel
  // to the next: a pixel whose taps start where the last one's did, or one
  // pixel later, widens no tap or only its last (enlargements and moderate
  // reductions step so), others all N. Three-byte pixels whose taps start
  // left of the row's last such start read four bytes a tap (the fourth, a
  // lane that is dropped, is at most the last pixel's last sample); others
  // read three.
  template <int N>
  struct SlidingTaps {
    D x[N] = {};
    ptrdiff_t start = PTRDIFF_MIN / 2;  // no offset's neighbour

    D Sum(const uint8_t* srcRow, ptrdiff_t offset, ptrdiff_t stride, bool four, const float* w) {
      const uint8_t* p = srcRow + offset + kFirstTap<N> * stride;
      auto widen = [&](int k) {
        return V::Widen4(four ? Load4(p + k * stride) : Load3(p + k * stride));
      };
      if (offset == start + stride) {
#pragma GCC unroll 6
        for (int k = 0; k + 1 < N; ++k) x[k] = x[k + 1];
        x[N - 1] = widen(N - 1);
      } else if (offset != start) {
#pragma GCC unroll 6
        for (int k = 0; k < N; ++k) x[k] = widen(k);
      }
      start = offset;
      // sum = ((0 + x0 w0) + x1 w1) + ... in double, as the reference's loop.
      D sum = V::Zero();
#pragma GCC unroll 6
      for (int k = 0; k < N; ++k) sum = V::Add(sum, V::Mul(x[k], V::Set1(w[k])));
      return sum;
    }
  };

  template <int N>
  static void FilterRowC4(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                          const float* colWeights, float* cached) {
    SlidingTaps<N> taps;
    for (ptrdiff_t i = 0; i < count; ++i) {
      const D sum = taps.Sum(srcRow, colOffsets[i], 4, true, colWeights + N * i);
      _mm_storeu_ps(cached + 4 * i, V::ToFloats(sum));
    }
  }

  // Three samples at a pixel stride of 3 or 4: the fourth lane is computed and
  // dropped; it is written over by the next pixel's samples, and the last
  // pixel stores three floats only.
  template <int N>
  static void FilterRowC3(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                          const int32_t* colOffsets, const float* colWeights, float* cached) {
    if (count <= 0) return;
    const ptrdiff_t stride = pixelStride;
    const ptrdiff_t last = count - 1;
    const int32_t lastOffset = colOffsets[last];
    SlidingTaps<N> taps;
    auto sum = [&](ptrdiff_t i) {
      const bool four = stride == 4 || colOffsets[i] < lastOffset;
      return taps.Sum(srcRow, colOffsets[i], stride, four, colWeights + N * i);
    };
    for (ptrdiff_t i = 0; i < last; ++i) _mm_storeu_ps(cached + 3 * i, V::ToFloats(sum(i)));
    const __m128 v = V::ToFloats(sum(last));
    float* out = cached + 3 * last;
    _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
    _mm_store_ss(out + 2, _mm_movehl_ps(v, v));
  }

  // sum over k of rows[k][j..j+3] x weights[k] in double, then the 8-bit
  // TapResult as four 32-bit integers.
  template <int N>
  static __m128i Blend4(const float* const* rows, ptrdiff_t j, const D* w) {
    D sum = V::Zero();
#pragma GCC unroll 6
    for (int k = 0; k < N; ++k) sum = V::Add(sum, V::Mul(V::LoadFloats(rows[k] + j), w[k]));
    return V::Result8u(sum);
  }

  template <int N>
  static void Weights(const float* weights, D* w) {
#pragma GCC unroll 6
    for (int k = 0; k < N; ++k) w[k] = V::Set1(weights[k]);
  }

  template <int N>
  static void BlendRows(uint8_t* dst, int32_t count, const float* weights,
                        const float* const* rows) {
    D w[N];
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

  // Two rows from the same N rows, each four samples loaded once for both.
  template <int N>
  static void BlendRows2(uint8_t* dst0, uint8_t* dst1, int32_t count, const float* weights0,
                         const float* weights1, const float* const* rows) {
    D w0[N], w1[N];
    Weights<N>(weights0, w0);
    Weights<N>(weights1, w1);
    auto store8 = [](uint8_t* dst, __m128i lo, __m128i hi) {
      const __m128i words = _mm_packs_epi32(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
    };
    ptrdiff_t j = 0;
    for (; j + 8 <= count; j += 8) {
      __m128i a[2], b[2];
      for (int h = 0; h < 2; ++h) {
        D sum0 = V::Zero(), sum1 = V::Zero();
#pragma GCC unroll 6
        for (int k = 0; k < N; ++k) {
          const D x = V::LoadFloats(rows[k] + j + 4 * h);
          sum0 = V::Add(sum0, V::Mul(x, w0[k]));
          sum1 = V::Add(sum1, V::Mul(x, w1[k]));
        }
        a[h] = V::Result8u(sum0);
        b[h] = V::Result8u(sum1);
      }
      store8(dst0 + j, a[0], a[1]);
      store8(dst1 + j, b[0], b[1]);
    }
    if (j < count) {
      const auto tail = OffsetRows<N>(rows, j);
      BlendRows<N>(dst0 + j, static_cast<int32_t>(count - j), weights0, tail.data());
      BlendRows<N>(dst1 + j, static_cast<int32_t>(count - j), weights1, tail.data());
    }
  }

  // Every pixel but the last reads one float of the next pixel (the fourth
  // lane) and keeps its own fourth byte.
  template <int N>
  static void BlendRowsAC4(uint8_t* dst, int32_t count, const float* weights,
                           const float* const* rows) {
    if (count <= 0) return;
    D w[N];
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
  static constexpr TapKernels<uint8_t, N> Set() {
    return {TapReference<uint8_t, N>::FilterRowC1,
            FilterRowC3<N>,
            FilterRowC4<N>,
            BlendRows<N>,
            BlendRowsAC4<N>,
            BlendRows2<N>};
  }
};

}  // namespace
}  // namespace cv::imaging
