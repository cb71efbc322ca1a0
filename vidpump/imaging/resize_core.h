#pragma once
// The general resize core behind Resize8uAC4 and Resize8uC3. Below the entry
// points every step and offset counts samples of the sample type, not bytes.
// Built so far: linear interpolation of 8-bit samples, interleaved (three
// samples at a pixel stride of 3 or 4, or four samples) and one-sample or
// planar layouts.
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

enum DataTypeCode : int32_t { kData8u = 0, kData16u = 1, kData32f = 2, kData16s = 3 };

// 1: one sample per pixel; 3: three samples at a pixel stride of 3 or 4
// (a fourth is left alone); 4: four samples per pixel.
enum ChannelCode : int32_t { kChannels1 = 1, kChannels3 = 3, kChannels4 = 4 };

// Row functions write the interior of a separable resize (see linear_rows.h).
using LinearRowsFn = void (*)(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                              int32_t width, int32_t height, const int32_t* rowOffsets,
                              const int32_t* colOffsets, const void* rowWeights,
                              const void* colWeights, void* cachedA, void* cachedB,
                              int32_t pixelStride, int32_t channelCode);
using LinearRowsC1Fn = void (*)(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                                int32_t width, int32_t height, const int32_t* rowOffsets,
                                const int32_t* colOffsets, const void* rowWeights,
                                const void* colWeights, void* cachedA, void* cachedB);

// The linear block of the row function table: slots in DataTypeCode order
// (8u, 16u, 32f, 16s), then the same with one sample per pixel. Slots of
// sample types not built yet are null. The nearest, four-tap and Lanczos
// blocks come with those methods.
struct RowFunctionTable {
  LinearRowsFn linear[4];
  LinearRowsC1Fn linearOneSample[4];
};

// The generic row functions, and those with the faster kernels of variants 1-5.
extern const RowFunctionTable kGenericRowFunctions;
extern const RowFunctionTable kSimdRowFunctions;

// Writes the destination window [dstX0, dstX0 + W) x [dstY0, dstY0 + H).
// src is the whole source image; steps are in bytes. With planar set, src and
// dst are arrays of plane pointers (three, four with ChannelCode 4). buffer is
// the caller's work buffer. Returns 0, or -22 (nothing written) for a method,
// sample type or layout whose functions are not built yet.
ImageStatus ResizeCore(const RowFunctionTable& rowFunctions, const void* src, int32_t srcW,
                       int32_t srcH, int32_t srcStep, void* dst, int32_t dstStep, int32_t dstX0,
                       int32_t dstY0, int32_t W, int32_t H, double xStep, double yStep,
                       double xOrigin, double yOrigin, double area, int32_t method, void* buffer,
                       int32_t pixelStride, int32_t channelCode, int32_t dataType, int32_t planar);

// Border frame of a linear resize with clamp-to-edge taps: rows [0, T0) and
// [dstH - B0, dstH), and columns [0, L0) and [dstW - R0, dstW) of the rows
// between. Tables as ResizeCore builds them (offsets in samples, 14-bit weights).
void LinearBorder8u(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                    int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                    const int32_t* rowOffsets, const int32_t* colOffsets,
                    const uint16_t* rowWeights, const uint16_t* colWeights, int32_t T0,
                    int32_t B0, int32_t L0, int32_t R0, int32_t pixelStride, int32_t channelCode);
void LinearBorder8uC1(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                      int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                      const int32_t* rowOffsets, const int32_t* colOffsets,
                      const uint16_t* rowWeights, const uint16_t* colWeights, int32_t T0,
                      int32_t B0, int32_t L0, int32_t R0);

}  // namespace cv::imaging
