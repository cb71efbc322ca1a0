#pragma once
// SSE2 sums of 2 x 2 blocks of 8-bit pixels of three samples, shared by the
// exact-half linear rows and the whole-number super-sampling driver (the
// same sums, rounded each its own way), and the store of four such pixels.
// Internal linkage: the AVX2-built kernels that include this have their own
// copy.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace cv::imaging {
namespace {  // NOLINT(google-build-namespaces): one copy per kernel file

// The sums of four 2 x 2 blocks: eight pixels (24 bytes) of the upper and
// lower rows, as u16 lanes b g r x of destination pixels 0 and 1 in *a, 2 and
// 3 in *b (x: a lane to be overwritten).
inline void SumFourBlocksC3(const uint8_t* upper, const uint8_t* lower, __m128i* a, __m128i* b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));
  // Columns c0 .. c23 of both rows added.
  const __m128i x = _mm_add_epi16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(l, zero));
  const __m128i y = _mm_add_epi16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(l, zero));
  const __m128i z = _mm_add_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + 16)), zero),
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + 16)), zero));
  // Each destination pixel: its first source pixel's three columns plus the next three.
  auto pixel = [](__m128i v) { return _mm_add_epi16(v, _mm_srli_si128(v, 6)); };
  const __m128i o0 = pixel(x);
  const __m128i o1 = pixel(_mm_or_si128(_mm_srli_si128(x, 12), _mm_slli_si128(y, 4)));
  const __m128i o2 = pixel(_mm_or_si128(_mm_srli_si128(y, 8), _mm_slli_si128(z, 8)));
  const __m128i o3 = pixel(_mm_srli_si128(z, 4));
  *a = _mm_unpacklo_epi64(o0, o1);
  *b = _mm_unpacklo_epi64(o2, o3);
}

// Four pixels of three samples (four bytes each in v, the fourth to be
// overwritten) stored at out, each store's fourth byte landing on the next
// pixel: the caller writes that pixel afterwards.
inline void StoreFourPixelsC3(uint8_t* out, __m128i v) {
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), v);
  for (int q = 0; q < 4; ++q) std::memcpy(out + 3 * q, bytes + 4 * q, 4);
}

}  // namespace
}  // namespace cv::imaging
