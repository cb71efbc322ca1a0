// Border frame of a linear resize, computed pixel by pixel straight from the
// source with clamp-to-edge taps, so that the interior never tests bounds.
#include "vidpump/imaging/linear_border.h"

#include <cstddef>

#include "vidpump/imaging/resize_types.h"

namespace cv::imaging {
namespace {

// a x w0 + b x w1 with the weights of one blend. Integer types: 14-bit
// weights, rounded half up (16s: a flooring shift); the weights add up to
// 16384, so the result lies between a and b. 32f: in double precision.
template <class T>
struct BorderWeights {
  uint32_t w0, w1;
  T Mix(T a, T b) const {
    if constexpr (sizeof(T) == 2 && static_cast<T>(-1) < 0) {
      return static_cast<T>((a * static_cast<int32_t>(w0) + b * static_cast<int32_t>(w1) + 8192) >>
                            14);
    } else {
      return static_cast<T>((a * w0 + b * w1 + 8192) >> 14);
    }
  }
  static BorderWeights Column(const uint16_t* colWeights, ptrdiff_t c) {
    return {colWeights[2 * c], colWeights[2 * c + 1]};
  }
  static BorderWeights Row(const uint16_t* rowWeights, ptrdiff_t r) {
    return {16384u - rowWeights[r], rowWeights[r]};
  }
};

template <>
struct BorderWeights<float> {
  double f;
  float Mix(float a, float b) const { return static_cast<float>(a * (1 - f) + b * f); }
  static BorderWeights Column(const float* colWeights, ptrdiff_t c) { return {colWeights[c]}; }
  static BorderWeights Row(const float* rowWeights, ptrdiff_t r) { return {rowWeights[r]}; }
};

// stride: samples from one pixel to the next; samples: how many to write.
template <class T>
void LinearBorder(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcW,
                  int32_t srcH, int32_t dstW, int32_t dstH, const int32_t* rowOffsets,
                  const int32_t* colOffsets, const LinearWeight<T>* rowWeights,
                  const LinearWeight<T>* colWeights, int32_t T0, int32_t B0, int32_t L0, int32_t R0,
                  int32_t stride, int32_t samples) {
  using W = BorderWeights<T>;
  const ptrdiff_t ss = srcStep, ds = dstStep, px = stride;
  const ptrdiff_t lastTap = static_cast<ptrdiff_t>(srcW - 1) * px;
  const ptrdiff_t lastPair = static_cast<ptrdiff_t>(srcW - 2) * px;

  // Top and bottom bands: one source row, horizontal interpolation only.
  auto horizontalBand = [&](int32_t rowFrom, int32_t rowTo, const T* srcRow) {
    for (ptrdiff_t r = rowFrom; r < rowTo; ++r) {
      T* out = dst + r * ds;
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
        const W w = W::Column(colWeights, c);
        for (ptrdiff_t k = 0; k < samples; ++k) {
          out[c * px + k] = w.Mix(srcRow[left + k], srcRow[right + k]);
        }
      }
    }
  };

  // Left and right bands: one source column, vertical interpolation only.
  auto verticalBand = [&](int32_t colFrom, int32_t colTo, ptrdiff_t srcCol) {
    if (colFrom >= colTo) return;
    for (ptrdiff_t r = T0; r < dstH - B0; ++r) {
      const T* upper = src + rowOffsets[r] + srcCol;
      const T* lower = upper + ss;
      const W w = W::Row(rowWeights, r);
      T value[4];
      for (ptrdiff_t k = 0; k < samples; ++k) value[k] = w.Mix(upper[k], lower[k]);
      T* out = dst + r * ds;
      for (ptrdiff_t c = colFrom; c < colTo; ++c) {
        for (ptrdiff_t k = 0; k < samples; ++k) out[c * px + k] = value[k];
      }
    }
  };

  horizontalBand(0, T0, src);                              // top
  verticalBand(0, L0, 0);                                  // left
  verticalBand(dstW - R0, dstW, lastTap);                  // right
  horizontalBand(dstH - B0, dstH, src + (srcH - 1) * ss);  // bottom
}

}  // namespace

template <class T>
void LinearBorderPass<T>::Pixels(const T* src, T* dst, int32_t srcStep, int32_t dstStep,
                                 int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                                 const int32_t* rowOffsets, const int32_t* colOffsets,
                                 const Weight* rowWeights, const Weight* colWeights, int32_t T0,
                                 int32_t B0, int32_t L0, int32_t R0, int32_t pixelStride,
                                 int32_t channelCode) {
  const bool four = channelCode == kChannels4;
  LinearBorder<T>(src, dst, srcStep, dstStep, srcW, srcH, dstW, dstH, rowOffsets, colOffsets,
                  rowWeights, colWeights, T0, B0, L0, R0, four ? 4 : pixelStride, four ? 4 : 3);
}

template <class T>
void LinearBorderPass<T>::OneSample(const T* src, T* dst, int32_t srcStep, int32_t dstStep,
                                    int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                                    const int32_t* rowOffsets, const int32_t* colOffsets,
                                    const Weight* rowWeights, const Weight* colWeights, int32_t T0,
                                    int32_t B0, int32_t L0, int32_t R0) {
  LinearBorder<T>(src, dst, srcStep, dstStep, srcW, srcH, dstW, dstH, rowOffsets, colOffsets,
                  rowWeights, colWeights, T0, B0, L0, R0, 1, 1);
}

template struct LinearBorderPass<uint8_t>;
template struct LinearBorderPass<uint16_t>;
template struct LinearBorderPass<float>;
template struct LinearBorderPass<int16_t>;

}  // namespace cv::imaging
