// The resize core: per-column and per-row source tables in the work buffer,
// the border frame, then the interior through the row function table.
#include "vidpump/imaging/resize_core.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vidpump/imaging/element_copy.h"
#include "vidpump/imaging/resize.h"

namespace cv::imaging {
namespace {

template <class T>
T* AlignUp(const void* p, uintptr_t alignment) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<T*>((v + alignment - 1) & ~(alignment - 1));
}

struct RingCounts {
  int32_t low = 0;   // coordinates < 0
  int32_t high = 0;  // coordinates >= size - 1
};

// Linear table of one axis: for destination coordinates first .. first + n - 1,
// s = (d + 0.5) * step - 0.5 + origin; offset floor(s) * scale, 14-bit weight
// w = trunc(frac(s) * 16384 + 1e-7), stored as {16384 - w, w} when pairs is set.
// s is first kept within [-1, size - 1]: a border pixel past the edge reads the
// edge sample anyway, and the offsets stay inside int32 and near the image.
RingCounts BuildLinearAxis(int32_t first, int32_t n, double step, double origin, int32_t size,
                           int32_t scale, bool pairs, int32_t* offsets, uint16_t* weights) {
  RingCounts rc;
  const double lastCoord = static_cast<double>(size) - 1;
  for (int32_t i = 0; i < n; ++i) {
    double s = (static_cast<double>(first) + i + 0.5) * step - 0.5 + origin;
    if (!(s >= -1.0)) {
      s = -1.0;  // also a coordinate that is not a number
    } else if (s > lastCoord) {
      s = lastCoord;
    }
    if (s < 0) ++rc.low;
    if (s >= lastCoord) ++rc.high;
    const double base = std::floor(s);
    offsets[i] = static_cast<int32_t>(base) * scale;
    const auto w = static_cast<uint16_t>((s - base) * 16384 + 1e-7);
    if (pairs) {
      weights[2 * i] = static_cast<uint16_t>(16384 - w);
      weights[2 * i + 1] = w;
    } else {
      weights[i] = w;
    }
  }
  return rc;
}

}  // namespace

ImageStatus ResizeCore(const RowFunctionTable& rowFunctions, const void* src, int32_t srcW,
                       int32_t srcH, int32_t srcStep, void* dst, int32_t dstStep, int32_t dstX0,
                       int32_t dstY0, int32_t W, int32_t H, double xStep, double yStep,
                       double xOrigin, double yOrigin, double area, int32_t method, void* buffer,
                       int32_t pixelStride, int32_t channelCode, int32_t dataType,
                       int32_t planar) {
  (void)area;  // used by super-sampling only
  const bool oneSample = planar != 0 || channelCode == kChannels1;
  // Built so far: linear interpolation of 8-bit samples.
  if (method != kInterpolationLinear || dataType != kData8u) return kStatusBadInterpolation;
  const LinearRowsFn rows = oneSample ? nullptr : rowFunctions.linear[dataType];
  const LinearRowsC1Fn rowsC1 = oneSample ? rowFunctions.linearOneSample[dataType] : nullptr;
  if (rows == nullptr && rowsC1 == nullptr) return kStatusBadInterpolation;

  // Set-up: 1. bytes per sample; 2. the window's first destination sample;
  // 4. steps in samples (method 8 is not built, so step 3 does not arise).
  constexpr ptrdiff_t bps = 1;
  const ptrdiff_t pixelAdvance = planar ? 1 : pixelStride;  // destination samples per pixel
  const ptrdiff_t colScale = oneSample ? 1 : pixelStride;    // column table: samples per pixel
  const ptrdiff_t windowOffset =
      static_cast<ptrdiff_t>(dstY0) * dstStep + dstX0 * pixelAdvance * bps;
  const int32_t srcStepS = static_cast<int32_t>(srcStep / bps);
  const int32_t dstStepS = static_cast<int32_t>(dstStep / bps);

  // Tables in the work buffer, from its address rounded up to 16.
  auto* colOffsets = AlignUp<int32_t>(buffer, 16);
  auto* rowOffsets = AlignUp<int32_t>(colOffsets + W, 16);
  auto* colWeights = AlignUp<uint16_t>(rowOffsets + H, 32);
  auto* rowWeights = AlignUp<uint16_t>(colWeights + 2 * static_cast<ptrdiff_t>(W), 32);

  // 1. Rows, then columns: offsets, weights and ring-0 counts.
  const RingCounts tb = BuildLinearAxis(dstY0, H, yStep, yOrigin, srcH, srcStepS, false,
                                        rowOffsets, rowWeights);
  const RingCounts lr = BuildLinearAxis(dstX0, W, xStep, xOrigin, srcW,
                                        static_cast<int32_t>(colScale), true, colOffsets,
                                        colWeights);
  const int32_t T0 = tb.low, B0 = tb.high, L0 = lr.low, R0 = lr.high;
  const int32_t interiorRows = H - T0 - B0;
  const int32_t interiorCols = W - L0 - R0;
  const int32_t samplesPerPixel = oneSample ? 1 : channelCode;
  auto* rowBuffer0 = AlignUp<uint16_t>(rowWeights + H, 32);
  auto* rowBuffer1 = AlignUp<uint16_t>(
      rowBuffer0 + static_cast<ptrdiff_t>(interiorCols > 0 ? interiorCols : 0) * samplesPerPixel,
      oneSample ? 32 : 16);

  const int32_t planes = !planar ? 1 : (channelCode == kChannels4 ? 4 : 3);
  const auto* const* srcPlanes = static_cast<const uint8_t* const*>(src);
  auto* const* dstPlanes = static_cast<uint8_t* const*>(dst);
  auto srcOf = [&](int32_t p) {
    return planar ? srcPlanes[p] : static_cast<const uint8_t*>(src);
  };
  auto dstOf = [&](int32_t p) {
    return (planar ? dstPlanes[p] : static_cast<uint8_t*>(dst)) + windowOffset;
  };

  // 3. Border frame, with the tables as built.
  for (int32_t p = 0; p < planes; ++p) {
    if (oneSample) {
      LinearBorder8uC1(srcOf(p), dstOf(p), srcStepS, dstStepS, srcW, srcH, W, H, rowOffsets,
                       colOffsets, rowWeights, colWeights, T0, B0, L0, R0);
    } else {
      LinearBorder8u(srcOf(p), dstOf(p), srcStepS, dstStepS, srcW, srcH, W, H, rowOffsets,
                     colOffsets, rowWeights, colWeights, T0, B0, L0, R0, pixelStride,
                     channelCode);
    }
  }

  // 4. Shift the weight tables so that entry 0 is the interior's first column and row.
  MoveElements16(colWeights + 2 * static_cast<ptrdiff_t>(L0), colWeights, 2 * (W - L0));
  MoveElements16(rowWeights + T0, rowWeights, H - T0);

  // 5. Interior.
  if (interiorRows <= 0 || interiorCols <= 0) return kStatusOk;
  const ptrdiff_t interiorOffset = static_cast<ptrdiff_t>(T0) * dstStepS + L0 * pixelAdvance;
  for (int32_t p = 0; p < planes; ++p) {
    if (oneSample) {
      rowsC1(srcOf(p), dstOf(p) + interiorOffset, srcStepS, dstStepS, interiorCols, interiorRows,
             rowOffsets + T0, colOffsets + L0, rowWeights, colWeights, rowBuffer0, rowBuffer1);
    } else {
      rows(srcOf(p), dstOf(p) + interiorOffset, srcStepS, dstStepS, interiorCols, interiorRows,
           rowOffsets + T0, colOffsets + L0, rowWeights, colWeights, rowBuffer0, rowBuffer1,
           pixelStride, channelCode);
    }
  }
  // 6.
  return kStatusOk;
}

}  // namespace cv::imaging
