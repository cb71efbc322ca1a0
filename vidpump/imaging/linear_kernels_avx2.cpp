// AVX2 forms of the 8-bit linear kernels (this file alone has the target
// flag). Filter: (a x wl + b x wr + 128) >> 8 per sample; blend:
// (upper x (16384 - f) + lower x f + 524288) >> 20; both as 16-bit pairs in
// one multiply-add, exactly as the reference kernels compute them.
#if defined(__x86_64__) || defined(__i386__)
#include "vidpump/imaging/linear_kernels_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "vidpump/imaging/linear_rows.h"

namespace cv::imaging::avx2 {
namespace {

// Two source pixels (8 bytes) at each of four offsets: [p0 p1 | p2 p3].
inline __m256i LoadFourPairs(const uint8_t* row, const int32_t* offsets) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[0]));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[1]));
  const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[2]));
  const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[3]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(a, b)),
                                 _mm_unpacklo_epi64(c, d), 1);
}

// Four destination pixels: four cached values each (the fourth, from byte 3,
// is dropped when stored), as 16-bit lanes, pixels 0 1 | 2 3.
inline __m256i FilterFour(const uint8_t* row, const int32_t* offsets, const uint16_t* weights) {
  const __m256i pairs = LoadFourPairs(row, offsets);
  // Left and right sample of each channel side by side, widened to 16 bits.
  const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0,
                                         -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i second =
      _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1,
                       9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  // {wl, wr} of the four pixels, each repeated for its four channels.
  const __m256i w =
      _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)));
  const __m256i wFirst = _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2));
  const __m256i wSecond = _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
  const __m256i round = _mm256_set1_epi32(128);
  const __m256i a = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pairs, first), wFirst), round), 8);
  const __m256i b = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pairs, second), wSecond), round), 8);
  return _mm256_packus_epi32(a, b);  // at most 16320
}

// Stores the first three of each pixel's four values: 12 values (24 bytes)
// at dst, and 8 bytes past them that the next store overwrites.
inline void StoreThreeOfFour(uint16_t* dst, __m256i values) {
  const __m256i drop = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0,
                                        1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(values, drop),
                                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), packed);
}

inline __m256i BlendWeights(uint16_t f) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(f) << 16) | (16384u - f)));
}

// Sixteen samples: (upper x (16384 - f) + lower x f + 524288) >> 20 as 16-bit lanes, in order.
inline __m256i BlendSixteen(const uint16_t* upper, const uint16_t* lower, __m256i w) {
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
  const __m256i round = _mm256_set1_epi32(524288);
  const __m256i lo = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, l), w), round), 20);
  const __m256i hi = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, l), w), round), 20);
  return _mm256_packs_epi32(lo, hi);
}

// Eight samples, the same, in the low half.
inline __m128i BlendEight(const uint16_t* upper, const uint16_t* lower, __m256i w) {
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));
  const __m128i w128 = _mm256_castsi256_si128(w);
  const __m128i round = _mm_set1_epi32(524288);
  const __m128i lo =
      _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, l), w128), round), 20);
  const __m128i hi =
      _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u, l), w128), round), 20);
  return _mm_packs_epi32(lo, hi);
}

// Both rows' 32 bytes (eight source pixels) at the offset: the four 2 x 2
// block sums as u16 lanes, destination pixels 0 1 | 2 3. Each pixel pair's
// samples are first made neighbours, so one multiply-add by 1 adds them.
inline __m256i SumFourBlocks(const uint8_t* upper, const uint8_t* lower) {
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                         1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(u, pairs), ones),
                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(l, pairs), ones));
}

}  // namespace

void LinearHalveRow8uC4(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t ahead, bool keepFourth) {
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i keep = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  ptrdiff_t i = 0;
  // Each step reads one cache line of each row; the hardware prefetcher alone
  // falls behind on the two row streams.
  for (; i + 8 <= count; i += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(upper + ahead + 8 * i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(lower + ahead + 8 * i), _MM_HINT_T0);
    const __m256i s0 = SumFourBlocks(upper + 8 * i, lower + 8 * i);            // 0 1 | 2 3
    const __m256i s1 = SumFourBlocks(upper + 8 * i + 32, lower + 8 * i + 32);  // 4 5 | 6 7
    const __m256i bytes = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(s0, two), 2),
                                              _mm256_srli_epi16(_mm256_add_epi16(s1, two), 2));
    const __m256i fresh = _mm256_permute4x64_epi64(bytes, 0xD8);  // 0 1 4 5 | 2 3 6 7 -> 0 to 7
    __m256i* out = reinterpret_cast<__m256i*>(dst + 4 * i);
    _mm256_storeu_si256(
        out, keepFourth ? _mm256_blendv_epi8(fresh, _mm256_loadu_si256(out), keep) : fresh);
  }
  ::cv::imaging::LinearHalveRow8uC4(dst + 4 * i, static_cast<int32_t>(count - i), upper + 8 * i,
                                    lower + 8 * i, ahead, keepFourth);
  _mm256_zeroupper();
}

// Pixels of three bytes: each 128-bit lane takes four destination pixels from
// 24 bytes of each row, the two bytes of each horizontal pair shuffled side by
// side and added by a multiply-add with ones, the two rows' pair sums then
// added. Each lane's twelve bytes are stored by sixteen, the four after them
// written over by the next store, so the last pixels of the row go to the
// reference kernel.
void LinearHalveRow8uC3(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t ahead) {
  // Pairs (6p + c, 6p + c + 3) of destination samples 0 to 7 and 8 to 11, from
  // a lane's first sixteen bytes (a) and its last eight (b); -1 gives 0.
  const __m256i firstA = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, 12, 15, 13, -1));
  const __m256i firstB = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0));
  const __m256i secondA = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i secondB = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, 1, 2, 5, 3, 6, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi16(2);
  // Horizontal pair sums of eight destination pixels (lanes 0 to 3 | 4 to 7)
  // of one row: samples 0 to 7 in *first, 8 to 11 in *second.
  auto pairs = [&](const uint8_t* row, __m256i* first, __m256i* second) {
    const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + 24),
                                          reinterpret_cast<const __m128i*>(row));
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 16))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 40)), 1);
    *first = _mm256_maddubs_epi16(
        _mm256_or_si256(_mm256_shuffle_epi8(a, firstA), _mm256_shuffle_epi8(b, firstB)), ones);
    *second = _mm256_maddubs_epi16(
        _mm256_or_si256(_mm256_shuffle_epi8(a, secondA), _mm256_shuffle_epi8(b, secondB)), ones);
  };
  ptrdiff_t i = 0;
  for (; i + 10 <= count; i += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(upper + ahead + 6 * i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(lower + ahead + 6 * i), _MM_HINT_T0);
    __m256i u0, u1, l0, l1;
    pairs(upper + 6 * i, &u0, &u1);
    pairs(lower + 6 * i, &l0, &l1);
    const __m256i first = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(u0, l0), two), 2);
    const __m256i second = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(u1, l1), two), 2);
    const __m256i bytes = _mm256_packus_epi16(first, second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 12),
                     _mm256_extracti128_si256(bytes, 1));
  }
  ::cv::imaging::LinearHalveRow8uC3(dst + 3 * i, static_cast<int32_t>(count - i), upper + 6 * i,
                                    lower + 6 * i, ahead);
  _mm256_zeroupper();
}

void LinearFilterRow8uC3(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                         const int32_t* colOffsets, const uint16_t* colWeights, uint16_t* cached) {
  if (pixelStride != 4) {
    kSimdLinearKernels8u.filterC3(srcRow, count, pixelStride, colOffsets, colWeights, cached);
    return;
  }
  ptrdiff_t i = 0;
  // Each store writes 16 values for 12: the last pixels go to the reference
  // kernel so that nothing past the cached row is written.
  for (; i + 6 <= count; i += 4) {
    StoreThreeOfFour(cached + 3 * i, FilterFour(srcRow, colOffsets + i, colWeights + 2 * i));
  }
  ::cv::imaging::LinearFilterRow8uC3(srcRow, static_cast<int32_t>(count - i), 4, colOffsets + i,
                                     colWeights + 2 * i, cached + 3 * i);
  _mm256_zeroupper();
}

void LinearFilterRow8uC4(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                         const uint16_t* colWeights, uint16_t* cached) {
  kSimdLinearKernels8u.filterC4(srcRow, count, colOffsets, colWeights, cached);
}

void LinearBlendRows8u(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                       const uint16_t* lower) {
  const __m256i w = BlendWeights(f);
  ptrdiff_t j = 0;
  for (; j + 32 <= count; j += 32) {
    const __m256i bytes = _mm256_packus_epi16(BlendSixteen(upper + j, lower + j, w),
                                              BlendSixteen(upper + j + 16, lower + j + 16, w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  ::cv::imaging::LinearBlendRows8u(dst + j, static_cast<int32_t>(count - j), f, upper + j,
                                   lower + j);
  _mm256_zeroupper();
}

void LinearBlendRows8uAC4(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                          const uint16_t* lower) {
  const __m256i w = BlendWeights(f);
  // Samples 0 to 23 of eight pixels to bytes 0 to 2 of each four; byte 3 of
  // every destination pixel keeps its value.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i keep = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  ptrdiff_t p = 0;
  for (; p + 8 <= count; p += 8) {
    const uint16_t* u = upper + 3 * p;
    const uint16_t* l = lower + 3 * p;
    const __m256i first = BlendSixteen(u, l, w);                                 // samples 0-15
    const __m256i rest = _mm256_zextsi128_si256(BlendEight(u + 16, l + 16, w));  // 16-23
    // Bytes per lane: {0-7, 16-23 | 8-15, junk}; dwords to {0-15 | 12-23}.
    const __m256i bytes = _mm256_packus_epi16(first, rest);
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 4, 5, 5, 2, 3, 3));
    __m256i* out = reinterpret_cast<__m256i*>(dst + 4 * p);
    const __m256i fresh = _mm256_shuffle_epi8(ordered, spread);
    _mm256_storeu_si256(out,
                        _mm256_or_si256(fresh, _mm256_and_si256(_mm256_loadu_si256(out), keep)));
  }
  ::cv::imaging::LinearBlendRows8uAC4(dst + 4 * p, static_cast<int32_t>(count - p), f,
                                      upper + 3 * p, lower + 3 * p);
  _mm256_zeroupper();
}

}  // namespace cv::imaging::avx2
#endif
