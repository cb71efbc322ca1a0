// SSE2 form of the Bgra32 to YCbCr 4:2:0 conversion, used by CpuVariant 1 and 2.
// The same integer sums as the generic code, so the bytes are identical.
#include "vidpump/imaging/color_convert_impl.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace cv::imaging::sse2 {
namespace {

struct Channels {
  __m128i b, g, r;  // eight pixels, one 16-bit lane each
};

inline Channels LoadEight(const uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i byte = _mm_set1_epi32(0xFF);
  Channels c;
  c.b = _mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte));
  c.g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte),
                        _mm_and_si128(_mm_srli_epi32(hi, 8), byte));
  c.r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte),
                        _mm_and_si128(_mm_srli_epi32(hi, 16), byte));
  return c;
}

// (6423 B + 33030 G + 16843 R + 1081344) >> 16 for eight pixels, as bytes in the low half.
inline __m128i Luma(const Channels& c) {
  const __m128i wBR = _mm_setr_epi16(6423, 16843, 6423, 16843, 6423, 16843, 6423, 16843);
  const __m128i wGG = _mm_set1_epi16(16515);  // 2 x 16515 = 33030
  const __m128i offset = _mm_set1_epi32(1081344);
  const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c.b, c.r), wBR),
                                                 _mm_madd_epi16(_mm_unpacklo_epi16(c.g, c.g), wGG)),
                                   offset);
  const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c.b, c.r), wBR),
                                                 _mm_madd_epi16(_mm_unpackhi_epi16(c.g, c.g), wGG)),
                                   offset);
  const __m128i y16 = _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
  return _mm_packus_epi16(y16, y16);
}

// Sums over the 2 x 2 blocks of two rows' eight pixels: four 16-bit values, then repeated.
inline __m128i BlockSums(__m128i row0, __m128i row1) {
  const __m128i s32 = _mm_madd_epi16(_mm_add_epi16(row0, row1), _mm_set1_epi16(1));
  return _mm_packs_epi32(s32, s32);
}

// (a x wa + b x wb + c x wc + 33587200) >> 18 for four blocks; 33587200 = 2050 x 16384.
inline __m128i Chroma(__m128i a, __m128i b, __m128i c, int16_t wa, int16_t wb, int16_t wc) {
  const __m128i wAB = _mm_setr_epi16(wa, wb, wa, wb, wa, wb, wa, wb);
  const __m128i wC1 = _mm_setr_epi16(wc, 16384, wc, 16384, wc, 16384, wc, 16384);
  const __m128i sum =
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), wAB),
                    _mm_madd_epi16(_mm_unpacklo_epi16(c, _mm_set1_epi16(2050)), wC1));
  const __m128i v16 = _mm_packs_epi32(_mm_srli_epi32(sum, 18), _mm_setzero_si128());
  return _mm_packus_epi16(v16, v16);
}

inline void StoreFour(uint8_t* dst, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(dst, &bytes, 4);
}

}  // namespace

ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  const ImageStatus st = CheckYuv420Args(src, planes, steps, size);
  if (st != kStatusOk) return st;
  const ptrdiff_t blockCols = size.width / 2, blockRows = size.height / 2;
  const ptrdiff_t simdBlocks = blockCols / 4 * 4;  // four blocks = eight pixels per step
  for (ptrdiff_t r = 0; r < blockRows; ++r) {
    const BlockRow row(src, srcStep, planes, steps, r);
    const uint8_t *s0 = row.s0, *s1 = row.s1;
    uint8_t *y0 = row.y0, *y1 = row.y1, *cb = row.cb, *cr = row.cr;
    for (ptrdiff_t c = 0; c < simdBlocks; c += 4) {
      const Channels p0 = LoadEight(s0 + 8 * c);
      const Channels p1 = LoadEight(s1 + 8 * c);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + 2 * c), Luma(p0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + 2 * c), Luma(p1));
      const __m128i sb = BlockSums(p0.b, p1.b);
      const __m128i sg = BlockSums(p0.g, p1.g);
      const __m128i sr = BlockSums(p0.r, p1.r);
      StoreFour(cb + c, Chroma(sb, sg, sr, 28770, -19071, -9699));
      StoreFour(cr + c, Chroma(sr, sg, sb, 28770, -24117, -4653));
    }
    for (ptrdiff_t c = simdBlocks; c < blockCols; ++c) {
      ConvertBlock<BgrPixel<4>>(s0 + 8 * c, s1 + 8 * c, y0 + 2 * c, y1 + 2 * c, cb + c, cr + c);
    }
  }
  return ((size.width | size.height) & 1) ? kStatusOddSize : kStatusOk;
}

}  // namespace cv::imaging::sse2

#endif
