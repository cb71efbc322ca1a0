#pragma once
// The block-row walk of the SIMD Bgra32 to YCbCr 4:2:0 kernels: kBlocks
// blocks (2 x kBlocks pixels of two rows) per call of the file's step, the
// rest of each block row by the generic code. Included only by the kernel
// files, each of which gets its own internal copy built with its target flag.
//
// Each step asks for the same columns of the next block row ahead of time:
// a captured screen is far larger than the caches, and the processor's own
// prefetcher follows the two row streams too late (a quarter of the time
// went in waiting for memory without the hint).
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "vidpump/imaging/color_convert_impl.h"

namespace {

template <ptrdiff_t kBlocks, class Step>
cv::imaging::ImageStatus ConvertBgra32Rows(const uint8_t* src, int32_t srcStep,
                                           uint8_t* const planes[3], const int32_t steps[3],
                                           cv::imaging::ImageSize size, Step step) {
  using namespace cv::imaging;
  const ImageStatus st = CheckYuv420Args(src, planes, steps, size);
  if (st != kStatusOk) return st;
  const ptrdiff_t blockCols = size.width / 2, blockRows = size.height / 2;
  const ptrdiff_t simdBlocks = blockCols / kBlocks * kBlocks;
  for (ptrdiff_t r = 0; r < blockRows; ++r) {
    const uint8_t* s0 = src + 2 * r * srcStep;
    const uint8_t* s1 = s0 + srcStep;
    uint8_t* y0 = planes[0] + 2 * r * steps[0];
    uint8_t* y1 = y0 + steps[0];
    uint8_t* cb = planes[1] + r * steps[1];
    uint8_t* cr = planes[2] + r * steps[2];
    const ptrdiff_t ahead = r + 1 < blockRows ? 2 * static_cast<ptrdiff_t>(srcStep) : 0;
    for (ptrdiff_t c = 0; c < simdBlocks; c += kBlocks) {
      for (ptrdiff_t line = 0; line < 8 * kBlocks; line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(s0 + 8 * c + ahead + line), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s1 + 8 * c + ahead + line), _MM_HINT_T0);
      }
      step(s0 + 8 * c, s1 + 8 * c, y0 + 2 * c, y1 + 2 * c, cb + c, cr + c);
    }
    generic::ConvertBgra32Blocks(s0, s1, y0, y1, cb, cr, simdBlocks, blockCols);
  }
  return ((size.width | size.height) & 1) ? kStatusOddSize : kStatusOk;
}

}  // namespace
