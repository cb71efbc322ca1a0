// Border frame of a linear resize: destination pixels whose 2 x 2 source
// neighbourhood reaches outside the source, computed with clamp-to-edge taps.
#include <cstddef>

#include "vidpump/imaging/resize_core.h"

namespace cv::imaging {
namespace {

// (a * w0 + b * w1 + 8192) >> 14: rounded to nearest, halves up.
inline uint8_t Blend14(uint32_t a, uint32_t b, uint32_t w0, uint32_t w1) {
  return static_cast<uint8_t>((a * w0 + b * w1 + 8192) >> 14);
}

// stride: samples from one pixel to the next; samples: how many to write.
void LinearBorder(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                  int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                  const int32_t* rowOffsets, const int32_t* colOffsets,
                  const uint16_t* rowWeights, const uint16_t* colWeights, int32_t T0, int32_t B0,
                  int32_t L0, int32_t R0, int32_t stride, int32_t samples) {
  const ptrdiff_t ss = srcStep, ds = dstStep, px = stride;
  const ptrdiff_t lastTap = static_cast<ptrdiff_t>(srcW - 1) * px;
  const ptrdiff_t lastPair = static_cast<ptrdiff_t>(srcW - 2) * px;

  // Top and bottom bands: one source row, horizontal interpolation only.
  auto horizontalBand = [&](int32_t rowFrom, int32_t rowTo, const uint8_t* srcRow) {
    for (ptrdiff_t r = rowFrom; r < rowTo; ++r) {
      uint8_t* out = dst + r * ds;
      for (ptrdiff_t c = 0; c < dstW; ++c) {
        const ptrdiff_t u = colOffsets[c];
        ptrdiff_t left, right;
        if (u < 0) {
          left = right = 0;
        } else if (u > lastPair) {
          left = right = lastTap;
        } else {
          left = u;
          right = u + px;
        }
        const uint32_t w0 = colWeights[2 * c], w1 = colWeights[2 * c + 1];
        for (ptrdiff_t k = 0; k < samples; ++k) {
          out[c * px + k] = Blend14(srcRow[left + k], srcRow[right + k], w0, w1);
        }
      }
    }
  };

  // Left and right bands: one source column, vertical interpolation only.
  auto verticalBand = [&](int32_t colFrom, int32_t colTo, ptrdiff_t srcCol) {
    if (colFrom >= colTo) return;
    for (ptrdiff_t r = T0; r < dstH - B0; ++r) {
      const uint8_t* upper = src + rowOffsets[r] + srcCol;
      const uint8_t* lower = upper + ss;
      const uint32_t f = rowWeights[r];
      uint8_t value[4];
      for (ptrdiff_t k = 0; k < samples; ++k) value[k] = Blend14(upper[k], lower[k], 16384 - f, f);
      uint8_t* out = dst + r * ds;
      for (ptrdiff_t c = colFrom; c < colTo; ++c) {
        for (ptrdiff_t k = 0; k < samples; ++k) out[c * px + k] = value[k];
      }
    }
  };

  horizontalBand(0, T0, src);                                   // top
  verticalBand(0, L0, 0);                                       // left
  verticalBand(dstW - R0, dstW, lastTap);                       // right
  horizontalBand(dstH - B0, dstH, src + (srcH - 1) * ss);       // bottom
}

}  // namespace

void LinearBorder8u(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                    int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                    const int32_t* rowOffsets, const int32_t* colOffsets,
                    const uint16_t* rowWeights, const uint16_t* colWeights, int32_t T0,
                    int32_t B0, int32_t L0, int32_t R0, int32_t pixelStride,
                    int32_t channelCode) {
  const int32_t stride = channelCode == kChannels4 ? 4 : pixelStride;
  const int32_t samples = channelCode == kChannels4 ? 4 : 3;
  LinearBorder(src, dst, srcStep, dstStep, srcW, srcH, dstW, dstH, rowOffsets, colOffsets,
               rowWeights, colWeights, T0, B0, L0, R0, stride, samples);
}

void LinearBorder8uC1(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                      int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                      const int32_t* rowOffsets, const int32_t* colOffsets,
                      const uint16_t* rowWeights, const uint16_t* colWeights, int32_t T0,
                      int32_t B0, int32_t L0, int32_t R0) {
  LinearBorder(src, dst, srcStep, dstStep, srcW, srcH, dstW, dstH, rowOffsets, colOffsets,
               rowWeights, colWeights, T0, B0, L0, R0, 1, 1);
}

}  // namespace cv::imaging
