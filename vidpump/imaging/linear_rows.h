#pragma once
// Interior of a linear resize of 8-bit samples: each needed source row is
// filtered horizontally once into a cached row (64 x the value, rounded half
// up), and each destination row blends its two cached rows vertically.
#include <cstdint>

namespace cv::imaging {

// Filter kernels: one cached pixel per destination column i, from the pixels at
// colOffsets[i] and the next one, weights {16384 - f, f} in colWeights[2i..2i+1].
using LinearFilterRow8uFn = void (*)(const uint8_t* srcRow, int32_t count,
                                     const int32_t* colOffsets, const uint16_t* colWeights,
                                     uint16_t* cached);
using LinearFilterRow8uC3Fn = void (*)(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                                       const int32_t* colOffsets, const uint16_t* colWeights,
                                       uint16_t* cached);
// Blend kernels: count destination samples (contiguous) or count pixels of
// four samples of which the first three are written (AC4).
using LinearBlendRows8uFn = void (*)(uint8_t* dst, int32_t count, uint16_t f,
                                     const uint16_t* upper, const uint16_t* lower);

struct LinearKernels8u {
  LinearFilterRow8uFn filterC1;
  LinearFilterRow8uC3Fn filterC3;
  LinearFilterRow8uFn filterC4;
  LinearBlendRows8uFn blend;
  LinearBlendRows8uFn blendAC4;
};

// The reference kernels.
void LinearFilterRow8uC1(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                         const uint16_t* colWeights, uint16_t* cached);
void LinearFilterRow8uC3(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                         const int32_t* colOffsets, const uint16_t* colWeights, uint16_t* cached);
void LinearFilterRow8uC4(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                         const uint16_t* colWeights, uint16_t* cached);
void LinearBlendRows8u(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                       const uint16_t* lower);
void LinearBlendRows8uAC4(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                          const uint16_t* lower);

extern const LinearKernels8u kGenericLinearKernels8u;
// SIMD kernels with bit-identical results (the generic ones where there is no SIMD).
extern const LinearKernels8u kSimdLinearKernels8u;

// The row walk over the interior with a set of kernels (arguments as LinearRowsFn).
void LinearRows8uWith(const LinearKernels8u& kernels, const uint8_t* src, uint8_t* dst,
                      int32_t srcStep, int32_t dstStep, int32_t width, int32_t height,
                      const int32_t* rowOffsets, const int32_t* colOffsets,
                      const uint16_t* rowWeights, const uint16_t* colWeights, uint16_t* cachedA,
                      uint16_t* cachedB, int32_t pixelStride, int32_t channelCode);

// Row function table slots 0 and 4 of the linear block.
void LinearRows8u(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                  int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                  const void* rowWeights, const void* colWeights, void* cachedA, void* cachedB,
                  int32_t pixelStride, int32_t channelCode);
void LinearRows8uC1(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                    int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                    const void* rowWeights, const void* colWeights, void* cachedA, void* cachedB);

}  // namespace cv::imaging
