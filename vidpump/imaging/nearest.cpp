// Nearest-neighbour copies of the row function table's nearest block.
#include "vidpump/imaging/nearest.h"

#include <cstddef>

namespace cv::imaging {

// Walks the destination row by row and then pixel by pixel, copying kSamples words from the source
// pixel that the row and column offsets name, with no arithmetic on the values.
template <class Word, int kSamples>
void NearestCopy(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride) {
  // Three samples step by pixelStride, so with a stride of 4 each destination pixel's fourth word
  // is left as it was.
  const ptrdiff_t advance = kSamples == 3 ? pixelStride : kSamples;
  const auto* source = static_cast<const Word*>(src);
  auto* out = static_cast<Word*>(dst);
  for (ptrdiff_t i = 0; i < height; ++i) {
    const Word* row = source + rowOffsets[i];
    // dstStep counts Words, not bytes, because out is a Word pointer. It is widened before the
    // multiply so a large row index times the step cannot overflow int32.
    Word* pixel = out + i * static_cast<ptrdiff_t>(dstStep);
    for (ptrdiff_t j = 0; j < width; ++j, pixel += advance) {
      const Word* from = row + colOffsets[j];
      for (int c = 0; c < kSamples; ++c) pixel[c] = from[c];
    }
  }
}

// Explicitly instantiates the nine combinations that the header's function pointers use, so the
// template body can stay in this file.
#define CV_NEAREST_COPY(Word, samples)                                                    \
  template void NearestCopy<Word, samples>(const void*, void*, int32_t, int32_t, int32_t, \
                                           const int32_t*, const int32_t*, int32_t);
CV_NEAREST_COPY(uint8_t, 1)
CV_NEAREST_COPY(uint8_t, 3)
CV_NEAREST_COPY(uint8_t, 4)
CV_NEAREST_COPY(uint16_t, 1)
CV_NEAREST_COPY(uint16_t, 3)
CV_NEAREST_COPY(uint16_t, 4)
CV_NEAREST_COPY(uint32_t, 1)
CV_NEAREST_COPY(uint32_t, 3)
CV_NEAREST_COPY(uint32_t, 4)
#undef CV_NEAREST_COPY

}  // namespace cv::imaging
