// Faster forms of the 8-bit nearest-neighbour copies for variants 1 to 5:
// whole pixels moved as one word, and a destination row whose source row is
// the row above's copied from the row above. Copies only, so the bytes are
// the reference's.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vidpump/imaging/nearest.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cv::imaging::fast {
namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Row `to` as row `from` for the written bytes: all of them, or with a pixel
// stride of 4 and three samples the first three of each pixel.
void CopyRow(uint8_t* to, const uint8_t* from, int32_t width, int kSamples, ptrdiff_t advance) {
  if (kSamples == static_cast<int>(advance)) {
    std::memcpy(to, from, static_cast<size_t>(width) * advance);
    return;
  }
  ptrdiff_t j = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; j + 4 <= width; j += 4) {
    auto* d = reinterpret_cast<__m128i*>(to + 4 * j);
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * j));
    _mm_storeu_si128(
        d, _mm_or_si128(_mm_andnot_si128(keep, s), _mm_and_si128(keep, _mm_loadu_si128(d))));
  }
#endif
  for (; j < width; ++j) std::memcpy(to + 4 * j, from + 4 * j, 3);
}

template <int kSamples>
void Copy8u(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
            const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride) {
  const ptrdiff_t advance = kSamples == 3 ? pixelStride : kSamples;
  const auto* source = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  for (ptrdiff_t i = 0; i < height; ++i) {
    uint8_t* pixel = out + i * static_cast<ptrdiff_t>(dstStep);
    if (i > 0 && rowOffsets[i] == rowOffsets[i - 1]) {
      CopyRow(pixel, pixel - dstStep, width, kSamples, advance);
      continue;
    }
    const uint8_t* row = source + rowOffsets[i];
    // The next destination row's source row, asked for a line at a time
    // (eight pixels of four bytes at most span one) ahead of its reads.
    const uint8_t* next = i + 1 < height ? source + rowOffsets[i + 1] : row;
    auto ahead = [&](ptrdiff_t j) {
#if defined(__SSE2__)
      if ((j & 7) == 0)
        _mm_prefetch(reinterpret_cast<const char*>(next + colOffsets[j]), _MM_HINT_T0);
#else
      (void)j;
#endif
    };
    if (kSamples == 4) {
      for (ptrdiff_t j = 0; j < width; ++j) {
        ahead(j);
        Store32(pixel + 4 * j, Load32(row + colOffsets[j]));
      }
    } else if (kSamples == 3 && advance == 4) {
      // Three bytes of the source pixel (its fourth may end the image), the
      // destination pixel's fourth left alone.
      for (ptrdiff_t j = 0; j < width; ++j) {
        ahead(j);
        std::memcpy(pixel + 4 * j, row + colOffsets[j], 3);
      }
    } else if (kSamples == 3 && advance == 3) {
      // Four bytes stored per pixel, the fourth overwritten by the next one;
      // the last pixel three.
      ptrdiff_t j = 0;
      for (; j + 1 < width; ++j) {
        ahead(j);
        const uint8_t* p = row + colOffsets[j];
        uint16_t lo;
        std::memcpy(&lo, p, 2);
        Store32(pixel + 3 * j, lo | static_cast<uint32_t>(p[2]) << 16);
      }
      if (j < width) std::memcpy(pixel + 3 * j, row + colOffsets[j], 3);
    } else {
      for (ptrdiff_t j = 0; j < width; ++j) {
        std::memcpy(pixel + advance * j, row + colOffsets[j], kSamples);
      }
    }
  }
}

}  // namespace

void Nearest8uC3(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride) {
  Copy8u<3>(src, dst, dstStep, width, height, rowOffsets, colOffsets, pixelStride);
}
void Nearest8uC4(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride) {
  Copy8u<4>(src, dst, dstStep, width, height, rowOffsets, colOffsets, pixelStride);
}
void Nearest8uC1(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride) {
  Copy8u<1>(src, dst, dstStep, width, height, rowOffsets, colOffsets, pixelStride);
}

}  // namespace cv::imaging::fast
