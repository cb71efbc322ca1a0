// The Bgra32 to YCbCr 4:2:0 kernel built for AVX2 (this file alone has the
// target flag), reached from variant 5's entry only after CpuHasAvx2. The
// same sums as the 128-bit kernel (color_convert_x86_kernel.h), 32 pixels of
// two rows at a time; the in-lane packs are put back in order by one
// permutation for Y and one for Cb and Cr.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "vidpump/imaging/color_convert_impl.h"
#include "vidpump/imaging/color_convert_simd_rows.h"

namespace {

struct Pairs {
  __m256i bg, rg;  // eight pixels: {B, G} and {R, G} per 32-bit lane
};

inline Pairs LoadEight(const uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i shuffleBG =
      _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                       -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
  const __m256i shuffleRG =
      _mm256_setr_epi8(2, -1, 1, -1, 6, -1, 5, -1, 10, -1, 9, -1, 14, -1, 13, -1, 2, -1, 1, -1, 6,
                       -1, 5, -1, 10, -1, 9, -1, 14, -1, 13, -1);
  return Pairs{_mm256_shuffle_epi8(v, shuffleBG), _mm256_shuffle_epi8(v, shuffleRG)};
}

inline __m256i Repeat(int16_t a, int16_t b) {
  return _mm256_set1_epi32(static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16 | static_cast<uint16_t>(a)));
}

// (6423 B + 33030 G + 16843 R + 1081344) >> 16 for eight pixels.
inline __m256i LumaEight(const Pairs& p) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(p.bg, Repeat(6423, 16515)),
                                       _mm256_madd_epi16(p.rg, Repeat(16843, 16515)));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1081344)), 16);
}

// Within each 128-bit lane: {c0 .. c3} of a and {c4 .. c7} of b become
// {c0 + c1, c2 + c3, c4 + c5, c6 + c7}.
inline __m256i AddColumnPairs(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_add_epi16(even, odd);
}

inline void ChromaEight(__m256i sBG, __m256i sRG, __m256i* cb, __m256i* cr) {
  const __m256i offset = _mm256_set1_epi32(33587200);
  *cb = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(sBG, Repeat(28770, -19071)),
                                        _mm256_madd_epi16(sRG, Repeat(-9699, 0))),
                       offset),
      18);
  *cr = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(sBG, Repeat(-4653, 0)),
                                        _mm256_madd_epi16(sRG, Repeat(28770, -24117))),
                       offset),
      18);
}

// Sixteen pixels of two rows (lane l of each load holds pixels 8k + 4l to
// 8k + 4l + 3 of load k): Y as 16-bit values in the packs' lane order, and
// Cb and Cr of the eight blocks as 32-bit values, blocks {0, 1, 4, 5} in
// lane 0 and {2, 3, 6, 7} in lane 1.
inline void ConvertSixteen(const uint8_t* s0, const uint8_t* s1, __m256i* luma0, __m256i* luma1,
                           __m256i* cb, __m256i* cr) {
  const Pairs t0 = LoadEight(s0), t1 = LoadEight(s0 + 32);
  const Pairs b0 = LoadEight(s1), b1 = LoadEight(s1 + 32);
  *luma0 = _mm256_packs_epi32(LumaEight(t0), LumaEight(t1));
  *luma1 = _mm256_packs_epi32(LumaEight(b0), LumaEight(b1));
  const __m256i sBG =
      AddColumnPairs(_mm256_add_epi16(t0.bg, b0.bg), _mm256_add_epi16(t1.bg, b1.bg));
  const __m256i sRG =
      AddColumnPairs(_mm256_add_epi16(t0.rg, b0.rg), _mm256_add_epi16(t1.rg, b1.rg));
  ChromaEight(sBG, sRG, cb, cr);
}

// Thirty-two pixels of two rows: 64 Y samples, sixteen Cb and sixteen Cr.
inline void ConvertThirtyTwo(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                             uint8_t* cb, uint8_t* cr) {
  __m256i lumaLo0, lumaLo1, cbLo, crLo, lumaHi0, lumaHi1, cbHi, crHi;
  ConvertSixteen(s0, s1, &lumaLo0, &lumaLo1, &cbLo, &crLo);
  ConvertSixteen(s0 + 64, s1 + 64, &lumaHi0, &lumaHi1, &cbHi, &crHi);
  // After the in-lane packs the 32-bit groups of four pixels come as
  // 0, 2, 4, 6 | 1, 3, 5, 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0),
                      _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lumaLo0, lumaHi0), order));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1),
                      _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lumaLo1, lumaHi1), order));
  // The second half's blocks are the first's plus 8. Bytes per lane: Cb of
  // block pairs {0, 2, 4, 6} (lane 0) or {1, 3, 5, 7} (lane 1), then Cr of
  // the same; pair p is blocks 2p and 2p + 1.
  const __m256i both =
      _mm256_packus_epi16(_mm256_packs_epi32(cbLo, cbHi), _mm256_packs_epi32(crLo, crHi));
  // Dwords to {Cb pairs 0 2, 1 3, 4 6, 5 7 | Cr likewise}, then pairs in order within each lane.
  const __m256i dwords = _mm256_permutevar8x32_epi32(both, order);
  const __m256i pairs = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1,
                                         4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
  const __m256i ordered = _mm256_shuffle_epi8(dwords, pairs);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(ordered));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(ordered, 1));
}

}  // namespace

namespace cv::imaging::avx2 {

ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  const ImageStatus st = ConvertBgra32Rows<16>(src, srcStep, planes, steps, size, ConvertThirtyTwo);
  _mm256_zeroupper();
  return st;
}

}  // namespace cv::imaging::avx2
#endif
