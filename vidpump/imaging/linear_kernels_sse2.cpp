// SSE2 forms of the 8-bit linear kernels, used by CpuVariant 1 to 5 (SSE2 is
// part of every x86-64 processor). Same integer arithmetic as the reference
// kernels, so the results are bit-identical; anything not covered here (other
// strides, row tails) goes to the reference kernels.
#include <cstddef>
#include <cstring>

#include "vidpump/imaging/linear_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "vidpump/imaging/block_sums_sse2.h"

namespace cv::imaging {
namespace {

inline __m128i WeightPair(const uint16_t* w) {
  int32_t pair;
  std::memcpy(&pair, w, 4);  // {left, right}: left in the low half
  return _mm_set1_epi32(pair);
}

// The two pixels at p as u16 lanes, sample by sample: b0 b1 g0 g1 r0 r1 (x x).
inline __m128i LoadPairStride4(const uint8_t* p) {
  __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  x = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 4));
  return _mm_unpacklo_epi8(x, _mm_setzero_si128());
}

// Six bytes only: the pair may end the source image.
inline __m128i LoadPairStride3(const uint8_t* p) {
  uint32_t lo;
  uint16_t hi;
  std::memcpy(&lo, p, 4);
  std::memcpy(&hi, p + 4, 2);
  __m128i x = _mm_cvtsi32_si128(static_cast<int32_t>(lo));
  x = _mm_insert_epi16(x, hi, 2);
  x = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 3));
  return _mm_unpacklo_epi8(x, _mm_setzero_si128());
}

// (a * wl + b * wr + 128) >> 8 for the four lanes of a pair.
inline __m128i FilterPair(__m128i pair, __m128i weights) {
  return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pair, weights), _mm_set1_epi32(128)), 8);
}

template <int kStride>
void FilterC3(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
              const uint16_t* colWeights, uint16_t* cached) {
  ptrdiff_t i = 0;
  // Each pixel is stored as four values, the fourth landing on the next
  // pixel's first, so the last pixel is left to the reference kernel.
  for (; i + 2 < count; i += 2) {
    const uint8_t* p0 = srcRow + colOffsets[i];
    const uint8_t* p1 = srcRow + colOffsets[i + 1];
    const __m128i a = kStride == 4 ? LoadPairStride4(p0) : LoadPairStride3(p0);
    const __m128i b = kStride == 4 ? LoadPairStride4(p1) : LoadPairStride3(p1);
    const __m128i ra = FilterPair(a, WeightPair(colWeights + 2 * i));
    const __m128i rb = FilterPair(b, WeightPair(colWeights + 2 * i + 2));
    const __m128i packed = _mm_packs_epi32(ra, rb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cached + 3 * i), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cached + 3 * i + 3),
                     _mm_unpackhi_epi64(packed, packed));
  }
  LinearFilterRow8uC3(srcRow, static_cast<int32_t>(count - i), kStride, colOffsets + i,
                      colWeights + 2 * i, cached + 3 * i);
}

void FilterRowC3(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                 const int32_t* colOffsets, const uint16_t* colWeights, uint16_t* cached) {
  if (pixelStride == 4) {
    FilterC3<4>(srcRow, count, colOffsets, colWeights, cached);
  } else if (pixelStride == 3) {
    FilterC3<3>(srcRow, count, colOffsets, colWeights, cached);
  } else {
    LinearFilterRow8uC3(srcRow, count, pixelStride, colOffsets, colWeights, cached);
  }
}

void FilterRowC4(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                 const uint16_t* colWeights, uint16_t* cached) {
  ptrdiff_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128i ra =
        FilterPair(LoadPairStride4(srcRow + colOffsets[i]), WeightPair(colWeights + 2 * i));
    const __m128i rb =
        FilterPair(LoadPairStride4(srcRow + colOffsets[i + 1]), WeightPair(colWeights + 2 * i + 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cached + 4 * i), _mm_packs_epi32(ra, rb));
  }
  LinearFilterRow8uC4(srcRow, static_cast<int32_t>(count - i), colOffsets + i, colWeights + 2 * i,
                      cached + 4 * i);
}

// (upper * (16384 - f) + lower * f + 524288) >> 20 for four interleaved pairs.
inline __m128i BlendPairs(__m128i upperLower, __m128i weights) {
  return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(upperLower, weights), _mm_set1_epi32(524288)),
                        20);
}

inline __m128i BlendWeights(uint16_t f) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(f) << 16) | (16384u - f)));
}

void BlendRows(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
               const uint16_t* lower) {
  const __m128i w = BlendWeights(f);
  ptrdiff_t j = 0;
  for (; j + 16 <= count; j += 16) {
    const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + j));
    const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + j));
    const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + j + 8));
    const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + j + 8));
    const __m128i s0 = _mm_packs_epi32(BlendPairs(_mm_unpacklo_epi16(u0, l0), w),
                                       BlendPairs(_mm_unpackhi_epi16(u0, l0), w));
    const __m128i s1 = _mm_packs_epi32(BlendPairs(_mm_unpacklo_epi16(u1, l1), w),
                                       BlendPairs(_mm_unpackhi_epi16(u1, l1), w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(s0, s1));
  }
  LinearBlendRows8u(dst + j, static_cast<int32_t>(count - j), f, upper + j, lower + j);
}

// One pixel's three samples (and a fourth that belongs to the next pixel).
inline __m128i BlendPixel(const uint16_t* upper, const uint16_t* lower, __m128i w) {
  const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper));
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower));
  return BlendPairs(_mm_unpacklo_epi16(u, l), w);
}

void BlendRowsAC4(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                  const uint16_t* lower) {
  const __m128i w = BlendWeights(f);
  const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  ptrdiff_t p = 0;
  // Four values are read per pixel; the last pixel is left to the reference
  // kernel so nothing past the cached rows is read.
  for (; p + 5 <= count; p += 4) {
    const uint16_t* u = upper + 3 * p;
    const uint16_t* l = lower + 3 * p;
    const __m128i r01 = _mm_packs_epi32(BlendPixel(u, l, w), BlendPixel(u + 3, l + 3, w));
    const __m128i r23 = _mm_packs_epi32(BlendPixel(u + 6, l + 6, w), BlendPixel(u + 9, l + 9, w));
    __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * p);
    const __m128i old = _mm_loadu_si128(out);
    const __m128i fresh = _mm_andnot_si128(keep, _mm_packus_epi16(r01, r23));
    _mm_storeu_si128(out, _mm_or_si128(fresh, _mm_and_si128(old, keep)));
  }
  LinearBlendRows8uAC4(dst + 4 * p, static_cast<int32_t>(count - p), f, upper + 3 * p,
                       lower + 3 * p);
}

// Vertical sums of four pixel columns of upper and lower (16 bytes each),
// then each pair of neighbours added: two destination pixels as u16 sums.
inline __m128i SumTwoBlocks(const uint8_t* upper, const uint8_t* lower) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));
  const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(l, zero));
  const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(l, zero));
  return _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
}

// (sum + 2) >> 2 of each 2 x 2 block, four destination pixels per step, each
// stored as four bytes whose last the next pixel overwrites: the row's last
// pixel is left to the scalar form.
void HalveRowC4(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                ptrdiff_t ahead, bool keepFourth) {
  const __m128i two = _mm_set1_epi16(2);
  const __m128i keep =
      keepFourth ? _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)) : _mm_setzero_si128();
  ptrdiff_t i = 0;
  // Ahead of the hardware prefetcher on the two row streams (a line per two steps).
  for (; i + 4 <= count; i += 4) {
    _mm_prefetch(reinterpret_cast<const char*>(upper + ahead + 8 * i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(lower + ahead + 8 * i), _MM_HINT_T0);
    const __m128i s01 = SumTwoBlocks(upper + 8 * i, lower + 8 * i);
    const __m128i s23 = SumTwoBlocks(upper + 8 * i + 16, lower + 8 * i + 16);
    const __m128i fresh = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(s01, two), 2),
                                           _mm_srli_epi16(_mm_add_epi16(s23, two), 2));
    __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * i);
    const __m128i old = keepFourth ? _mm_loadu_si128(out) : _mm_setzero_si128();
    _mm_storeu_si128(out, _mm_or_si128(_mm_andnot_si128(keep, fresh), _mm_and_si128(old, keep)));
  }
  LinearHalveRow8uC4(dst + 4 * i, static_cast<int32_t>(count - i), upper + 8 * i, lower + 8 * i,
                     ahead, keepFourth);
}

}  // namespace

// (sum + 2) >> 2 of each 2 x 2 block, four destination pixels per step, each
// stored as four bytes whose last the next pixel overwrites: the row's last
// pixel is left to the scalar form.
void sse2::LinearHalveRow8uC3(uint8_t* dst, int32_t count, const uint8_t* upper,
                              const uint8_t* lower, ptrdiff_t ahead) {
  const __m128i two = _mm_set1_epi16(2);
  ptrdiff_t i = 0;
  for (; i + 4 < count; i += 4) {
    // The next destination row's source rows, ahead of the hardware prefetcher.
    _mm_prefetch(reinterpret_cast<const char*>(upper + ahead + 6 * i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(lower + ahead + 6 * i), _MM_HINT_T0);
    __m128i a, b;
    SumFourBlocksC3(upper + 6 * i, lower + 6 * i, &a, &b);
    StoreFourPixelsC3(dst + 3 * i, _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(a, two), 2),
                                                    _mm_srli_epi16(_mm_add_epi16(b, two), 2)));
  }
  ::cv::imaging::LinearHalveRow8uC3(dst + 3 * i, static_cast<int32_t>(count - i), upper + 6 * i,
                                    lower + 6 * i, ahead);
}

constinit const LinearKernels8u kSimdLinearKernels8u = {
    LinearFilterRow8uC1,      FilterRowC3, FilterRowC4, BlendRows, BlendRowsAC4, HalveRowC4,
    sse2::LinearHalveRow8uC3,
};

}  // namespace cv::imaging

#else  // no SSE2: the reference kernels stand in

namespace cv::imaging {
constinit const LinearKernels8u kSimdLinearKernels8u = {
    LinearFilterRow8uC1,
    LinearFilterRow8uC3,
    LinearFilterRow8uC4,
    LinearBlendRows8u,
    LinearBlendRows8uAC4,
    nullptr,
    nullptr,
};
}  // namespace cv::imaging

#endif
