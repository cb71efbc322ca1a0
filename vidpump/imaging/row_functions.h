#pragma once
// The row function table: the function that writes the interior of a resize
// (the whole window for nearest neighbour), by method, sample type and layout.
// Blocks per method; inside a block slots in DataTypeCode order (8u, 16u,
// 32f, 16s): slots 0-3 several samples per pixel (ChannelCode 3 at a pixel
// stride, or 4), slots 4-7 one sample per pixel (also each plane of a planar
// image); the nearest block has slots 8-11 for four samples per pixel.
#include <cstdint>

#include "vidpump/imaging/linear_rows.h"
#include "vidpump/imaging/nearest.h"
#include "vidpump/imaging/supersample.h"
#include "vidpump/imaging/tap_rows.h"

namespace cv::imaging {

// Linear row functions (arguments as in LinearRowsWith, untyped): slots 0-3
// take the pixel stride and the ChannelCode, slots 4-7 do not.
using LinearRowsFn = void (*)(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                              int32_t width, int32_t height, const int32_t* rowOffsets,
                              const int32_t* colOffsets, const void* rowWeights,
                              const void* colWeights, void* cachedA, void* cachedB,
                              int32_t pixelStride, int32_t channelCode);
using LinearRowsC1Fn = void (*)(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                                int32_t width, int32_t height, const int32_t* rowOffsets,
                                const int32_t* colOffsets, const void* rowWeights,
                                const void* colWeights, void* cachedA, void* cachedB);

// The four-tap block serves the cubic family (codes 4 to 7), whose weights
// alone differ.
struct RowFunctionTable {
  NearestFn nearest[12];
  LinearRowsFn linear[4];
  LinearRowsC1Fn linearOneSample[4];
  TapRowsFn cubic[4];
  TapRowsFn cubicOneSample[4];
  TapRowsFn lanczos[4];
  TapRowsFn lanczosOneSample[4];
  SuperSampleDriverFn superSampleInt8u;      // whole-number super-sampling, 8-bit samples
  SuperSampleDriverFn superSampleGeneral8u;  // general super-sampling, 8-bit samples
};

// The table with the reference functions everywhere, except that the 8-bit
// linear rows run on kLinear8u, 8-bit super-sampling on kSuperSampleInt8u
// (whole numbers) and kSuperSampleGeneral8u, the 8-bit cubic and Lanczos rows
// on kTaps8u and, with kFastNearest, the 8-bit nearest copies on their faster
// forms: one table per set of faster kernels.
// 8-bit row functions of the cubic family and Lanczos: several samples per
// pixel, then one.
struct TapRowFunctions8u {
  TapRowsFn cubic, cubicOneSample, lanczos, lanczosOneSample;
};
inline constexpr TapRowFunctions8u kGenericTapRows8u = {CubicRows8u, CubicRows8uC1, LanczosRows8u,
                                                        LanczosRows8uC1};

template <const LinearKernels8u& kLinear8u,
          SuperSampleDriverFn kSuperSampleInt8u = SuperSampleInt<uint8_t>,
          bool kFastNearest = false, const TapRowFunctions8u& kTaps8u = kGenericTapRows8u,
          SuperSampleDriverFn kSuperSampleGeneral8u = SuperSampleGeneral<uint8_t>>
constexpr RowFunctionTable RowFunctionsWith() {
  return {
      {kFastNearest ? fast::Nearest8uC3 : Nearest8uC3, Nearest16uC3, Nearest32fC3,
       Nearest16uC3,  // three samples at a stride
       kFastNearest ? fast::Nearest8uC1 : Nearest8uC1, Nearest16uC1, Nearest32fC1,
       Nearest16uC1,  // one sample
       kFastNearest ? fast::Nearest8uC4 : Nearest8uC4, Nearest16uC4, Nearest32fC4,
       Nearest16uC4},  // four samples
      {LinearRowsEntry<uint8_t, kLinear8u>, LinearRows16u, LinearRows32f, LinearRows16s},
      {LinearRowsC1Entry<uint8_t, kLinear8u>, LinearRows16uC1, LinearRows32fC1, LinearRows16sC1},
      {kTaps8u.cubic, CubicRows16u, CubicRows32f, CubicRows16s},
      {kTaps8u.cubicOneSample, CubicRows16uC1, CubicRows32fC1, CubicRows16sC1},
      {kTaps8u.lanczos, LanczosRows16u, LanczosRows32f, LanczosRows16s},
      {kTaps8u.lanczosOneSample, LanczosRows16uC1, LanczosRows32fC1, LanczosRows16sC1},
      kSuperSampleInt8u,
      kSuperSampleGeneral8u,
  };
}

// The generic row functions (the reference), and those with the faster
// kernels of variants 1-5.
extern const RowFunctionTable kGenericRowFunctions;
extern const RowFunctionTable kSimdRowFunctions;

}  // namespace cv::imaging
