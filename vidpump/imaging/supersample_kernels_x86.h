#pragma once
// The 8-bit kernels of the general super-sampling driver over four doubles at
// a time (V: the instruction set's vector of four doubles, doubles_x86.h),
// for the kernel file of each instruction set. Every lane repeats the
// reference's operations and roundings. Internal linkage, as doubles_x86.h.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vidpump/imaging/block_sums_sse2.h"
#include "vidpump/imaging/supersample.h"

namespace cv::imaging {
namespace {  // NOLINT(google-build-namespaces): one copy per kernel file

template <class V>
struct SuperSampleKernelsX86 {
  using D = typename V::Doubles;

  // cells = float(cells + w x sample), product and sum in double (from 0
  // with kStart).
  template <bool kStart>
  static void AddRowDoubles(const uint8_t* src, float* cells, ptrdiff_t n, double w) {
    const D weight = V::Broadcast(w);
    ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
      int32_t bytes;
      std::memcpy(&bytes, src + i, 4);
      D sum = V::Mul(V::Widen4(bytes), weight);
      if constexpr (!kStart) sum = V::Add(V::LoadFloats(cells + i), sum);
      _mm_storeu_ps(cells + i, V::ToFloats(sum));
    }
    for (; i < n; ++i) {
      const double before = kStart ? 0.0 : static_cast<double>(cells[i]);
      cells[i] = static_cast<float>(before + w * static_cast<double>(src[i]));
    }
  }

  static void AddRow(const uint8_t* src, float* cells, ptrdiff_t n, double w, bool start) {
    start ? AddRowDoubles<true>(src, cells, n, w) : AddRowDoubles<false>(src, cells, n, w);
  }

  // The same in float for a weight whose products with bytes are floats:
  // cells and product are floats then, and a float sum rounded once equals
  // their double sum rounded to float. A weight of 1 leaves the product out.
  template <bool kStart, bool kOne>
  static void AddRowFloats(const uint8_t* src, float* cells, ptrdiff_t n, float w) {
    const __m128 weight = _mm_set1_ps(w);
    const __m128i zero = _mm_setzero_si128();
    auto add = [&](float* out, __m128i ints) {
      __m128 v = _mm_cvtepi32_ps(ints);
      if constexpr (!kOne) v = _mm_mul_ps(v, weight);
      if constexpr (!kStart) v = _mm_add_ps(_mm_loadu_ps(out), v);
      _mm_storeu_ps(out, v);
    };
    ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
      add(cells + i, _mm_unpacklo_epi16(lo, zero));
      add(cells + i + 4, _mm_unpackhi_epi16(lo, zero));
      add(cells + i + 8, _mm_unpacklo_epi16(hi, zero));
      add(cells + i + 12, _mm_unpackhi_epi16(hi, zero));
    }
    for (; i < n; ++i) {
      const float product = w * static_cast<float>(src[i]);
      cells[i] = kStart ? product : cells[i] + product;
    }
  }

  static void AddRowFloat(const uint8_t* src, float* cells, ptrdiff_t n, float w, bool start) {
    if (w == 1) {
      start ? AddRowFloats<true, true>(src, cells, n, w)
            : AddRowFloats<false, true>(src, cells, n, w);
    } else {
      start ? AddRowFloats<true, false>(src, cells, n, w)
            : AddRowFloats<false, false>(src, cells, n, w);
    }
  }

  // Four cells of a pixel; of three-sample pixels the fourth is the next
  // pixel's first, or with kLast 0 where no cell follows.
  template <int P, bool kLast>
  static D LoadPixel(const float* p, const float* end) {
    if (kLast && P == 3 && p + 4 > end) {
      const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
      return V::FromFloats(_mm_movelh_ps(two, _mm_load_ss(p + 2)));
    }
    return V::LoadFloats(p);
  }

  // One destination pixel of a run as four 32-bit samples: the run's sum in
  // double, rounded to float, times area plus 0.5, truncated and limited.
  template <int P, bool kLast>
  [[gnu::always_inline]] static __m128i Pixel(const float* cells, const float* end,
                                              const SuperSampleColumnRun& r, D area) {
    const float* p = cells + r.col * P;
    D sum = V::Mul(LoadPixel<P, kLast>(p, end), V::Broadcast(r.first));
    for (int64_t t = 1; t <= r.n; ++t) sum = V::Add(sum, LoadPixel<P, kLast>(p + t * P, end));
    if (r.last > 0) {
      sum = V::Add(sum, V::Mul(LoadPixel<P, kLast>(p + (r.n + 1) * P, end), V::Broadcast(r.last)));
    }
    const D scaled = V::Mul(V::FromFloats(V::ToFloats(sum)), area);
    return V::Trunc8u(V::Add(scaled, V::Broadcast(0.5)));
  }

  // Destination pixels of the runs, S samples at pixel stride P: four at a
  // time, the rest one by one. Three-sample pixels are stored by four bytes
  // where the next pixel is the runs' too (the last by three), and their runs
  // that read the extended row's last column load it by three cells (one by
  // one, at the end). With S 3 and P 4 the fourth byte keeps its value.
  template <int S, int P>
  static void WritePixels(const float* cells, const float* end, uint8_t* out,
                          const SuperSampleColumnRun* runs, int32_t count, double area) {
    const D a = V::Broadcast(area);
    const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
    auto merge = [&](__m128i fresh, __m128i old) {
      return _mm_or_si128(_mm_and_si128(old, keep), _mm_andnot_si128(keep, fresh));
    };
    int32_t vectorEnd = count;
    if constexpr (P == 3) {
      const int64_t lastCol = (end - cells) / 3 - 1;
      vectorEnd = count - 1;
      while (vectorEnd > 0) {
        const SuperSampleColumnRun& r = runs[vectorEnd - 1];
        if (r.col + r.n + (r.last > 0 ? 1 : 0) < lastCol) break;
        --vectorEnd;
      }
    }
    int32_t j = 0;
    for (; j + 4 <= vectorEnd; j += 4) {
      const __m128i lo = _mm_packs_epi32(Pixel<P, false>(cells, end, runs[j], a),
                                         Pixel<P, false>(cells, end, runs[j + 1], a));
      const __m128i hi = _mm_packs_epi32(Pixel<P, false>(cells, end, runs[j + 2], a),
                                         Pixel<P, false>(cells, end, runs[j + 3], a));
      const __m128i v = _mm_packus_epi16(lo, hi);
      if constexpr (S == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), v);
      } else if constexpr (P == 4) {
        auto* d = reinterpret_cast<__m128i*>(out + 4 * j);
        _mm_storeu_si128(d, merge(v, _mm_loadu_si128(d)));
      } else {
        StoreFourPixelsC3(out + 3 * j, v);
      }
    }
    for (; j < count; ++j) {
      const __m128i words =
          _mm_packs_epi32(Pixel<P, true>(cells, end, runs[j], a), _mm_setzero_si128());
      const __m128i v = _mm_packus_epi16(words, words);
      if constexpr (S == 4) {
        const int32_t bytes = _mm_cvtsi128_si32(v);
        std::memcpy(out + 4 * j, &bytes, 4);
      } else if constexpr (P == 4) {
        int32_t old;
        std::memcpy(&old, out + 4 * j, 4);
        const int32_t bytes = _mm_cvtsi128_si32(merge(v, _mm_cvtsi32_si128(old)));
        std::memcpy(out + 4 * j, &bytes, 4);
      } else {
        const int32_t bytes = _mm_cvtsi128_si32(v);
        std::memcpy(out + 3 * j, &bytes, 3);
      }
    }
  }

  static void WriteRuns(const float* cells, const float* end, uint8_t* out,
                        const SuperSampleColumnRun* runs, int32_t count, double area,
                        int32_t samples, int32_t pixelStride) {
    if (pixelStride == 3) {
      WritePixels<3, 3>(cells, end, out, runs, count, area);
    } else if (samples == 3) {
      WritePixels<3, 4>(cells, end, out, runs, count, area);
    } else {
      WritePixels<4, 4>(cells, end, out, runs, count, area);
    }
  }

  static constexpr SuperSampleKernels8u Set() { return {AddRow, AddRowFloat, WriteRuns}; }
};

}  // namespace
}  // namespace cv::imaging
