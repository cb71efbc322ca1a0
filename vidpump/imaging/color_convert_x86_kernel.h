#pragma once
// The SSSE3-and-up Bgra32 to YCbCr 4:2:0 kernel, compiled once per variant by
// color_convert_ssse3.cpp, color_convert_sse41.cpp and color_convert_avx.cpp
// with that file's target flags, each inside its own namespace. Included
// nowhere else: everything here is internal to the including file, so no
// function built for one instruction set can stand in for another's.
//
// The sums are the generic code's, term for term, so the bytes are identical:
// byte shuffles put each pixel's B and G (and R and G) into one 32-bit lane as
// two 16-bit values, and one multiply-add per pair forms 6423 B + 16515 G and
// 16843 R + 16515 G (33030 does not fit a signed 16-bit weight, so G is taken
// twice at half weight). The chroma sums reuse those pairs: the two rows are
// added, then neighbouring columns, then the same multiply-add with the
// chroma weights.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "vidpump/imaging/color_convert_impl.h"
#include "vidpump/imaging/color_convert_simd_rows.h"

namespace {

// Per 32-bit lane i of 16 bytes of four pixels: B_i and G_i as 16-bit values.
inline __m128i ShuffleBG() {
  return _mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
}
// R_i and G_i.
inline __m128i ShuffleRG() {
  return _mm_setr_epi8(2, -1, 1, -1, 6, -1, 5, -1, 10, -1, 9, -1, 14, -1, 13, -1);
}

struct Pairs {
  __m128i bg, rg;  // four pixels: {B, G} and {R, G} per 32-bit lane
};

inline Pairs LoadFour(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return Pairs{_mm_shuffle_epi8(v, ShuffleBG()), _mm_shuffle_epi8(v, ShuffleRG())};
}

// (6423 B + 33030 G + 16843 R + 1081344) >> 16 for four pixels, as 32-bit lanes.
inline __m128i LumaFour(const Pairs& p) {
  const __m128i wBG = _mm_setr_epi16(6423, 16515, 6423, 16515, 6423, 16515, 6423, 16515);
  const __m128i wRG = _mm_setr_epi16(16843, 16515, 16843, 16515, 16843, 16515, 16843, 16515);
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(p.bg, wBG), _mm_madd_epi16(p.rg, wRG));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1081344)), 16);
}

// Neighbouring columns added: lanes {c0, c1, c2, c3} of a and {c4 .. c7} of b
// (16-bit pairs) become the four block pairs {c0 + c1, c2 + c3, c4 + c5, c6 + c7}.
inline __m128i AddColumnPairs(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi16(even, odd);
}

// Cb and Cr of four blocks from their {SB, SG} and {SR, SG} sums (SG counted
// in both at half weight); the sums before the shift are never negative.
inline void ChromaFour(__m128i sBG, __m128i sRG, __m128i* cb, __m128i* cr) {
  // Cb = 28770 SB - 19071 SG - 9699 SR; Cr = 28770 SR - 24117 SG - 4653 SB.
  const __m128i cbBG = _mm_setr_epi16(28770, -19071, 28770, -19071, 28770, -19071, 28770, -19071);
  const __m128i cbRG = _mm_setr_epi16(-9699, 0, -9699, 0, -9699, 0, -9699, 0);
  const __m128i crBG = _mm_setr_epi16(-4653, 0, -4653, 0, -4653, 0, -4653, 0);
  const __m128i crRG = _mm_setr_epi16(28770, -24117, 28770, -24117, 28770, -24117, 28770, -24117);
  const __m128i offset = _mm_set1_epi32(33587200);
  *cb = _mm_srli_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(sBG, cbBG), _mm_madd_epi16(sRG, cbRG)), offset),
      18);
  *cr = _mm_srli_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(sBG, crBG), _mm_madd_epi16(sRG, crRG)), offset),
      18);
}

// Eight pixels of two rows: their Y as 16-bit values, and Cb and Cr of
// their four blocks as 32-bit values.
inline void ConvertEight(const uint8_t* s0, const uint8_t* s1, __m128i* luma0, __m128i* luma1,
                         __m128i* cb, __m128i* cr) {
  const Pairs t0 = LoadFour(s0), t1 = LoadFour(s0 + 16);
  const Pairs b0 = LoadFour(s1), b1 = LoadFour(s1 + 16);
  *luma0 = _mm_packs_epi32(LumaFour(t0), LumaFour(t1));
  *luma1 = _mm_packs_epi32(LumaFour(b0), LumaFour(b1));
  // Column sums of the two rows (at most 510 per value), then block sums.
  const __m128i sBG = AddColumnPairs(_mm_add_epi16(t0.bg, b0.bg), _mm_add_epi16(t1.bg, b1.bg));
  const __m128i sRG = AddColumnPairs(_mm_add_epi16(t0.rg, b0.rg), _mm_add_epi16(t1.rg, b1.rg));
  ChromaFour(sBG, sRG, cb, cr);
}

// Sixteen pixels of two rows: 32 Y samples, eight Cb and eight Cr.
inline void ConvertSixteen(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                           uint8_t* cb, uint8_t* cr) {
  __m128i lumaLo0, lumaLo1, cbLo, crLo, lumaHi0, lumaHi1, cbHi, crHi;
  ConvertEight(s0, s1, &lumaLo0, &lumaLo1, &cbLo, &crLo);
  ConvertEight(s0 + 32, s1 + 32, &lumaHi0, &lumaHi1, &cbHi, &crHi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), _mm_packus_epi16(lumaLo0, lumaHi0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), _mm_packus_epi16(lumaLo1, lumaHi1));
  const __m128i both = _mm_packus_epi16(_mm_packs_epi32(cbLo, cbHi), _mm_packs_epi32(crLo, crHi));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), both);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(both, 8));
}

// The whole conversion: sixteen pixels at a time.
cv::imaging::ImageStatus ConvertBgra32ToYuv420Kernel(const uint8_t* src, int32_t srcStep,
                                                     uint8_t* const planes[3],
                                                     const int32_t steps[3],
                                                     cv::imaging::ImageSize size) {
  return ConvertBgra32Rows<8>(src, srcStep, planes, steps, size, ConvertSixteen);
}

}  // namespace
