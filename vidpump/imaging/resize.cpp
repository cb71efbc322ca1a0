// Resize entry points, their argument checks and the work-buffer size.
#include "vidpump/imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "vidpump/imaging/edge_passes.h"
#include "vidpump/imaging/resize_core.h"
#include "vidpump/imaging/resize_impl.h"
#include "vidpump/imaging/supersample.h"

namespace cv::imaging {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr uint32_t kEdgeBlendBit = 0x80000000u;
constexpr uint32_t kEdgeFadeBit = 0x40000000u;

bool IsKnownMethod(int32_t method) {
  switch (method) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 16:
      return true;
    default:
      return false;
  }
}

// Method in the known set and at most one edge flag.
bool IsValidCode(int32_t code) {
  const uint32_t bits = static_cast<uint32_t>(code);
  if ((bits & kEdgeBlendBit) && (bits & kEdgeFadeBit)) return false;
  return IsKnownMethod(code & kInterpolationMethodMask);
}

bool IsFinite(double v) { return std::isfinite(v); }

// The core keeps source offsets in int32 tables: the source's extent in bytes
// (a row before the first included), and a destination row's samples, must fit.
bool FitsInt32Offsets(ImageSize srcSize, int32_t srcStep, int32_t pixelSize, int32_t dstWidth) {
  const int64_t step = std::abs(static_cast<int64_t>(srcStep));
  const int64_t rows = std::max<int64_t>(srcSize.height - 1, 1);
  const int64_t extent = rows * step + static_cast<int64_t>(srcSize.width) * pixelSize;
  return extent <= kInt32Max && static_cast<int64_t>(dstWidth) * pixelSize <= kInt32Max;
}

int64_t AlignUp(int64_t v, int64_t n) { return (v + n - 1) / n * n; }

}  // namespace

ImageStatus ResizeEntry(const RowFunctionTable& rowFunctions, int32_t pixelSize, const uint8_t* src,
                        ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, uint8_t* dst,
                        int32_t dstStep, ImageRect dstRoi, double xFactor, double yFactor,
                        double xShift, double yShift, int32_t interpolation, uint8_t* buffer) {
  ResizeSetup s;
  // 1. Arguments and the destination window.
  const ImageStatus st = CheckResizeArgs(src, srcSize, srcRoi, dst, dstRoi, xFactor, yFactor,
                                         xShift, yShift, interpolation, buffer, &s);
  if (st != kStatusOk) return st;
  if (!FitsInt32Offsets(srcSize, srcStep, pixelSize, s.dstWidth)) return kStatusSizeError;
  // Super-sampling's work row spans the window's footprint, which a narrow
  // source rectangle or a shift can make wider than the buffer sized from the
  // rectangle: refuse rather than overrun it.
  if (s.method == kInterpolationSuperSample) {
    const SuperSamplePlan plan =
        PlanSuperSample(srcSize.width, srcSize.height, s.dstX0, s.dstY0, s.dstWidth, s.dstHeight,
                        s.xStep, s.yStep, s.xOrigin, s.yOrigin);
    const int64_t room = 8 * static_cast<int64_t>(pixelSize) * AlignUp(srcRoi.width, 16);
    if (!plan.valid || SuperSampleWorkBytes(plan, s.yStep, kData8u, pixelSize) > room) {
      return kStatusSizeError;
    }
  }
  // 2. The core on the window; it refuses a method it has not built (-22)
  //    before writing anything.
  const ImageStatus core =
      ResizeCore(rowFunctions, src, srcSize.width, srcSize.height, srcStep, dst, dstStep, s.dstX0,
                 s.dstY0, s.dstWidth, s.dstHeight, s.xStep, s.yStep, s.xOrigin, s.yOrigin, s.area,
                 s.method, buffer, pixelSize, kChannels3, kData8u, 0);
  if (core != kStatusOk) return core;
  // 3. The edge post-pass of the flag, around the window.
  if (s.edgeBlend != 0 || s.edgeFade != 0) {
    const EdgePassFn pass = s.edgeBlend != 0 ? (pixelSize == 4 ? EdgeBlend8uAC4 : EdgeBlend8uC3)
                                             : (pixelSize == 4 ? EdgeFade8uAC4 : EdgeFade8uC3);
    pass(dst + static_cast<ptrdiff_t>(s.dstY0) * dstStep +
             static_cast<ptrdiff_t>(s.dstX0) * pixelSize,
         dstStep, s.dstWidth, s.dstHeight, s.mappedX0, s.mappedX1, s.mappedY0, s.mappedY1);
  }
  // 4. The core's status.
  return core;
}

ImageStatus CheckResizeArgs(const void* src, ImageSize srcSize, ImageRect srcRoi, const void* dst,
                            ImageRect dstRoi, double xFactor, double yFactor, double xShift,
                            double yShift, int32_t interpolation, const void* buffer,
                            ResizeSetup* out) {
  // 1. Every pointer present.
  if (src == nullptr || dst == nullptr || buffer == nullptr || out == nullptr) {
    return kStatusNullPointer;
  }
  // 2. Sizes and rectangles; the destination rectangle's far edges must be
  //    int32 coordinates too.
  if (srcSize.width <= 0 || srcSize.height <= 0 || srcRoi.x < 0 || srcRoi.y < 0 ||
      srcRoi.width <= 0 || srcRoi.height <= 0) {
    return kStatusSizeError;
  }
  if (dstRoi.x < 0 || dstRoi.y < 0 || dstRoi.width <= 0 || dstRoi.height <= 0 ||
      static_cast<int64_t>(dstRoi.x) + dstRoi.width > kInt32Max ||
      static_cast<int64_t>(dstRoi.y) + dstRoi.height > kInt32Max) {
    return kStatusSizeError;
  }
  // 3. Factors: positive; factors and shifts finite numbers, and so the steps
  //    and origins derived from them.
  if (!(xFactor > 0) || !(yFactor > 0)) return kStatusBadFactor;
  if (!IsFinite(xFactor) || !IsFinite(yFactor) || !IsFinite(xShift) || !IsFinite(yShift) ||
      !IsFinite(1 / xFactor) || !IsFinite(1 / yFactor) || !IsFinite(-xShift / xFactor) ||
      !IsFinite(-yShift / yFactor)) {
    return kStatusBadFactor;
  }
  // 4. Method and flags.
  if (!IsValidCode(interpolation)) return kStatusBadInterpolation;
  int32_t method = interpolation & kInterpolationMethodMask;
  // 5. Small sources.
  if ((srcSize.width < 6 || srcSize.height < 6) && method == kInterpolationLanczos) {
    method = kInterpolationCubic;
  }
  if ((srcSize.width < 4 || srcSize.height < 4) && method >= kInterpolationCubic &&
      method <= kInterpolationCubicB05C03) {
    method = kInterpolationLinear;
  }
  // 6. The edge flags and the method as substituted.
  out->edgeBlend = static_cast<uint32_t>(interpolation) & kEdgeBlendBit;
  out->edgeFade = static_cast<uint32_t>(interpolation) & kEdgeFadeBit;
  out->method = method;
  // 7. Super-sampling only reduces, and weighs by the footprint's area.
  if (method == kInterpolationSuperSample) {
    if (xFactor >= 1 || yFactor >= 1) return kStatusBadFactor;
    out->area = xFactor * yFactor;
  } else {
    out->area = 0;
  }
  // 8. The source rectangle must start inside the source.
  if (srcRoi.x >= srcSize.width || srcRoi.y >= srcSize.height) return kStatusRoiOutside;
  // 9. Mapped extent of the source rectangle, clipped to the destination rectangle.
  const int32_t srcX1 = srcRoi.x + std::min(srcSize.width - srcRoi.x, srcRoi.width);
  const int32_t srcY1 = srcRoi.y + std::min(srcSize.height - srcRoi.y, srcRoi.height);
  out->mappedX0 = std::max<double>(dstRoi.x, xFactor * srcRoi.x + xShift);
  out->mappedX1 =
      std::min<double>(static_cast<double>(dstRoi.x) + dstRoi.width, xShift + xFactor * srcX1);
  out->mappedY0 = std::max<double>(dstRoi.y, yFactor * srcRoi.y + yShift);
  out->mappedY1 =
      std::min<double>(static_cast<double>(dstRoi.y) + dstRoi.height, yShift + yFactor * srcY1);
  // 10. Window, kept in double until it is known to be inside dstRoi.
  double x0, y0, x1, y1;
  if (out->edgeBlend != 0 || out->edgeFade != 0) {
    // Only pixels the mapped source covers completely.
    x0 = std::ceil(out->mappedX0 - 1e-10);
    y0 = std::ceil(out->mappedY0 - 1e-10);
    x1 = std::floor(out->mappedX1 + 1e-10);
    y1 = std::floor(out->mappedY1 + 1e-10);
  } else {
    // Pixels whose centre the mapped source covers.
    x0 = std::trunc(out->mappedX0 + 0.4999999999);
    y0 = std::trunc(out->mappedY0 + 0.4999999999);
    x1 = std::trunc(out->mappedX1 + 0.5000000001);
    y1 = std::trunc(out->mappedY1 + 0.5000000001);
  }
  // 11. Nothing of the destination rectangle to write.
  if (!(x0 < x1) || !(y0 < y1)) return kStatusNothingToDo;
  // 12. The window, the steps and the origins.
  out->dstX0 = static_cast<int32_t>(x0);
  out->dstY0 = static_cast<int32_t>(y0);
  out->dstWidth = static_cast<int32_t>(x1 - x0);
  out->dstHeight = static_cast<int32_t>(y1 - y0);
  out->xStep = 1 / xFactor;
  out->yStep = 1 / yFactor;
  out->xOrigin = -xShift / xFactor;
  out->yOrigin = -yShift / yFactor;
  return kStatusOk;
}

namespace generic {

ImageStatus GetResizeBufferSize(ImageRect srcRoi, ImageRect dstRoi, int32_t channels,
                                int32_t interpolation, int32_t* size) {
  if (size == nullptr) return kStatusNullPointer;
  if (srcRoi.x < 0 || srcRoi.y < 0 || srcRoi.width <= 0 || srcRoi.height <= 0 || dstRoi.x < 0 ||
      dstRoi.y < 0 || dstRoi.width <= 0 || dstRoi.height <= 0) {
    return kStatusSizeError;
  }
  if (channels != 1 && channels != 3 && channels != 4) return kStatusBadChannels;
  if (!IsValidCode(interpolation)) return kStatusBadInterpolation;
  // In 64 bits: a size that does not fit the int32 result is refused.
  const int64_t W = dstRoi.width, H = dstRoi.height, C = channels;
  const int64_t base = 4 * (AlignUp(W, 16) + AlignUp(H, 16));
  int64_t bytes = 0;
  switch (interpolation & kInterpolationMethodMask) {
    case kInterpolationNearest:
      bytes = base + 16;
      break;
    case kInterpolationLinear:
      bytes = base + 4 * (AlignUp(W, 64) + AlignUp(H, 64)) + 4 * C * AlignUp(2 * W + 64, 64) + 16;
      break;
    case kInterpolationSuperSample:
      bytes = 8 * C * AlignUp(srcRoi.width, 16) + 16;
      break;
    case kInterpolationLanczos: {
      const int64_t g = AlignUp(6 * W + 160, 32);
      bytes = base + 4 * (AlignUp(W, 32) + AlignUp(H, 32)) + 4 * C * g + 4 * g +
              4 * AlignUp(6 * H + 160, 32) + 16;
      break;
    }
    default:  // 4 to 7, the cubic family
      bytes = base + 4 * (AlignUp(W, 32) + AlignUp(H, 32)) + 4 * C * AlignUp(4 * W + 192, 64) +
              4 * AlignUp(4 * W + 96, 32) + 4 * AlignUp(4 * H + 96, 32) + 16;
      break;
  }
  if (bytes > kInt32Max) return kStatusSizeError;
  *size = static_cast<int32_t>(bytes);
  return kStatusOk;
}

}  // namespace generic
}  // namespace cv::imaging
