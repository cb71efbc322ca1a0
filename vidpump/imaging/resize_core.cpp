// The resize core: per-column and per-row source tables in the work buffer,
// then the window: whole by nearest neighbour, or, for the interpolating
// methods, the border frame by a border pass and the interior through the
// row function table.
#include "vidpump/imaging/resize_core.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vidpump/imaging/element_copy.h"
#include "vidpump/imaging/linear_border.h"
#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/supersample.h"
#include "vidpump/imaging/tap_filters.h"
#include "vidpump/imaging/tap_rows.h"

namespace cv::imaging {
namespace {

template <class T>
T* AlignUp(const void* p, uintptr_t alignment) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<T*>((v + alignment - 1) & ~(alignment - 1));
}

// What every method shares: the window, the layout and the images.
struct CoreJob {
  const void* src;  // the image, or the array of plane pointers
  void* dst;
  int32_t srcW, srcH, srcStep, dstStep;  // steps in bytes
  int32_t dstX0, dstY0, W, H;
  double xStep, yStep, xOrigin, yOrigin;
  int32_t pixelStride, channelCode, dataType;
  bool planar;
  bool oneSample;        // one sample per pixel in each call (ChannelCode 1 or planar)
  int32_t planes;        // calls per pass: 1, or the planes of a planar image
  int32_t pixelAdvance;  // samples from one pixel to the next (source and destination)
  int32_t samples;       // samples written per pixel in each call: 1, 3 or 4
};

// Plane p of the job in samples of T: the source image, and the first
// destination sample of the window.
template <class T>
struct TypedImages {
  const CoreJob& job;
  int32_t srcStep = job.srcStep / static_cast<int32_t>(sizeof(T));
  int32_t dstStep = job.dstStep / static_cast<int32_t>(sizeof(T));
  ptrdiff_t windowOffset = static_cast<ptrdiff_t>(job.dstY0) * dstStep +
                           static_cast<ptrdiff_t>(job.dstX0) * job.pixelAdvance;

  const T* Src(int32_t p) const {
    return static_cast<const T*>(job.planar ? static_cast<const void* const*>(job.src)[p]
                                            : job.src);
  }
  T* Dst(int32_t p) const {
    return static_cast<T*>(job.planar ? static_cast<void* const*>(job.dst)[p] : job.dst) +
           windowOffset;
  }
};

// Counts over one axis of the window for the interpolating methods:
// low[k] coordinates below k, high[k] at or above size - 1 - k. Ring k's
// interior is [low[k], n - high[k]): linear uses ring 0.
struct AxisRings {
  int32_t low[3] = {0, 0, 0};
  int32_t high[3] = {0, 0, 0};
};

// One axis of an interpolating method: for destination coordinates first ..
// first + n - 1, s = (d + 0.5) x step - 0.5 + origin; offsets[i] =
// floor(s) x scale, store(i, s - floor(s)). Only the integer part is kept
// within [-1, size - 1] (the windows the entries derive keep it there anyway),
// so that a coordinate far outside neither overflows the offsets nor sends a
// tap beyond the edge sample; the fraction stays the coordinate's own, which
// the last column and row of an enlargement need. Ring counts take s itself.
template <class Store>
AxisRings BuildAxis(int32_t first, int32_t n, double step, double origin, int32_t size,
                    int32_t scale, int32_t* offsets, Store&& store) {
  AxisRings rings;
  const double lastCoord = static_cast<double>(size) - 1;
  for (int32_t i = 0; i < n; ++i) {
    double s = (static_cast<double>(first) + i + 0.5) * step - 0.5 + origin;
    if (std::isnan(s)) s = -1.0;
    for (int k = 0; k < 3; ++k) {
      rings.low[k] += s < k ? 1 : 0;
      rings.high[k] += s >= lastCoord - k ? 1 : 0;
    }
    double base = std::floor(s);
    double fraction = s - base;
    if (!(fraction >= 0 && fraction < 1)) fraction = 0;  // an infinite coordinate
    base = std::clamp(base, -1.0, lastCoord);
    offsets[i] = static_cast<int32_t>(base) * scale;
    store(i, fraction);
  }
  return rings;
}

// Nearest neighbour's source index: trunc((d + 0.5) x step - 1e-10 + origin),
// limited to [0, size - 1]. The window the entries derive admits a pixel whose
// centre lies up to 1e-10 past the mapped edge, and on a reduction that maps
// to a coordinate up to step x 1e-10 past it: the index one past the last.
int32_t NearestIndex(int32_t d, double step, double origin, int32_t size) {
  const double s = (static_cast<double>(d) + 0.5) * step - 1e-10 + origin;
  if (!(s >= 0)) return 0;  // also a coordinate that is not a number
  const double t = std::trunc(s);
  return t >= size - 1 ? size - 1 : static_cast<int32_t>(t);
}

template <class T>
ImageStatus RunNearest(const RowFunctionTable& table, const CoreJob& job, void* buffer) {
  const TypedImages<T> img{job};
  // 1. Row offsets, then column offsets, in samples.
  auto* colOffsets = AlignUp<int32_t>(buffer, 16);
  auto* rowOffsets = AlignUp<int32_t>(colOffsets + job.W, 16);
  for (int32_t i = 0; i < job.H; ++i) {
    rowOffsets[i] = NearestIndex(job.dstY0 + i, job.yStep, job.yOrigin, job.srcH) * img.srcStep;
  }
  for (int32_t j = 0; j < job.W; ++j) {
    colOffsets[j] =
        NearestIndex(job.dstX0 + j, job.xStep, job.xOrigin, job.srcW) * job.pixelAdvance;
  }
  // 2. The whole window, plane by plane.
  const int32_t slot = job.dataType + (job.oneSample ? 4 : job.channelCode == kChannels4 ? 8 : 0);
  const NearestFn copy = table.nearest[slot];
  for (int32_t p = 0; p < job.planes; ++p) {
    copy(img.Src(p), img.Dst(p), img.dstStep, job.W, job.H, rowOffsets, colOffsets,
         job.planar ? 0 : job.pixelStride);
  }
  return kStatusOk;
}

// A linear weight from a fraction: 14 fraction bits, or the fraction as float.
template <class Weight>
Weight LinearWeightOf(double fraction) {
  if constexpr (sizeof(Weight) == 4) {
    return static_cast<Weight>(fraction);
  } else {
    return static_cast<Weight>(fraction * 16384 + 1e-7);
  }
}

template <class T>
ImageStatus RunLinear(const RowFunctionTable& table, const CoreJob& job, void* buffer) {
  using Weight = LinearWeight<T>;
  using Cached = LinearCached<T>;
  constexpr int kColumnWeights = kLinearColumnWeights<T>;
  const TypedImages<T> img{job};
  const int32_t W = job.W, H = job.H;

  // Tables in the work buffer, from its address rounded up to 16.
  auto* colOffsets = AlignUp<int32_t>(buffer, 16);
  auto* rowOffsets = AlignUp<int32_t>(colOffsets + W, 16);
  auto* colWeights = AlignUp<Weight>(rowOffsets + H, 32);
  auto* rowWeights = AlignUp<Weight>(colWeights + kColumnWeights * static_cast<ptrdiff_t>(W), 32);

  // 1. Rows, then columns: offsets, weights and ring counts.
  const AxisRings tb = BuildAxis(
      job.dstY0, H, job.yStep, job.yOrigin, job.srcH, img.srcStep, rowOffsets,
      [&](int32_t i, double fraction) { rowWeights[i] = LinearWeightOf<Weight>(fraction); });
  const AxisRings lr = BuildAxis(job.dstX0, W, job.xStep, job.xOrigin, job.srcW, job.pixelAdvance,
                                 colOffsets, [&](int32_t i, double fraction) {
                                   const Weight w = LinearWeightOf<Weight>(fraction);
                                   if constexpr (kColumnWeights == 2) {
                                     colWeights[2 * i] = static_cast<Weight>(16384 - w);
                                     colWeights[2 * i + 1] = w;
                                   } else {
                                     colWeights[i] = w;
                                   }
                                 });
  const int32_t T0 = tb.low[0], B0 = tb.high[0], L0 = lr.low[0], R0 = lr.high[0];
  const int32_t interiorRows = H - T0 - B0;
  const int32_t interiorCols = W - L0 - R0;

  // 2. The border frame, with the tables as built.
  for (int32_t p = 0; p < job.planes; ++p) {
    if (job.oneSample) {
      LinearBorderPass<T>::OneSample(img.Src(p), img.Dst(p), img.srcStep, img.dstStep, job.srcW,
                                     job.srcH, W, H, rowOffsets, colOffsets, rowWeights, colWeights,
                                     T0, B0, L0, R0);
    } else {
      LinearBorderPass<T>::Pixels(img.Src(p), img.Dst(p), img.srcStep, img.dstStep, job.srcW,
                                  job.srcH, W, H, rowOffsets, colOffsets, rowWeights, colWeights,
                                  T0, B0, L0, R0, job.pixelStride, job.channelCode);
    }
  }

  // 3. Shift the weight tables so that entry 0 is the interior's first column and row.
  if constexpr (kColumnWeights == 2) {
    MoveElements16(colWeights + 2 * static_cast<ptrdiff_t>(L0), colWeights, 2 * (W - L0));
    MoveElements16(rowWeights + T0, rowWeights, H - T0);
  } else {
    MoveElements32(colWeights + L0, colWeights, W - L0);
    MoveElements32(rowWeights + T0, rowWeights, H - T0);
  }

  // 4. The interior through the row function table, plane by plane.
  if (interiorRows <= 0 || interiorCols <= 0) return kStatusOk;
  auto* rowBuffer0 = AlignUp<Cached>(rowWeights + H, 32);
  auto* rowBuffer1 =
      AlignUp<Cached>(rowBuffer0 + static_cast<ptrdiff_t>(interiorCols) * job.samples,
                      sizeof(Cached) == 4 || job.oneSample ? 32 : 16);
  const ptrdiff_t interiorOffset =
      static_cast<ptrdiff_t>(T0) * img.dstStep + static_cast<ptrdiff_t>(L0) * job.pixelAdvance;
  for (int32_t p = 0; p < job.planes; ++p) {
    if (job.oneSample) {
      table.linearOneSample[job.dataType](img.Src(p), img.Dst(p) + interiorOffset, img.srcStep,
                                          img.dstStep, interiorCols, interiorRows, rowOffsets + T0,
                                          colOffsets + L0, rowWeights, colWeights, rowBuffer0,
                                          rowBuffer1);
    } else {
      table.linear[job.dataType](img.Src(p), img.Dst(p) + interiorOffset, img.srcStep, img.dstStep,
                                 interiorCols, interiorRows, rowOffsets + T0, colOffsets + L0,
                                 rowWeights, colWeights, rowBuffer0, rowBuffer1, job.pixelStride,
                                 job.channelCode);
    }
  }
  return kStatusOk;
}

// The cubic family (N = 4, ring 1) and Lanczos (N = 6, ring 2): float
// fractions, weight records of N floats, the border frame of the ring, the
// interior through N cached rows.
template <class T, int N>
ImageStatus RunTaps(const RowFunctionTable& table, const CoreJob& job, void* buffer,
                    void (*weightsOf)(const float*, int32_t, float*)) {
  constexpr int kRing = N == 4 ? 1 : 2;
  constexpr uintptr_t kAlign = N == 4 ? 64 : 32;  // fractions and cached rows
  const TypedImages<T> img{job};
  const int32_t W = job.W, H = job.H;

  // Tables in the work buffer, from its address rounded up to 16.
  auto* colOffsets = AlignUp<int32_t>(buffer, 16);
  auto* rowOffsets = AlignUp<int32_t>(colOffsets + W, 16);
  auto* colFractions = AlignUp<float>(rowOffsets + H, kAlign);
  auto* rowFractions = AlignUp<float>(colFractions + W, kAlign);

  // 1. Rows, then columns: offsets, fractions and ring counts.
  const AxisRings tb = BuildAxis(
      job.dstY0, H, job.yStep, job.yOrigin, job.srcH, img.srcStep, rowOffsets,
      [&](int32_t i, double fraction) { rowFractions[i] = static_cast<float>(fraction); });
  const AxisRings lr = BuildAxis(
      job.dstX0, W, job.xStep, job.xOrigin, job.srcW, job.pixelAdvance, colOffsets,
      [&](int32_t i, double fraction) { colFractions[i] = static_cast<float>(fraction); });
  const int32_t Tk = tb.low[kRing], Bk = tb.high[kRing], Lk = lr.low[kRing], Rk = lr.high[kRing];
  const int32_t interiorRows = H - Tk - Bk;
  const int32_t interiorCols = W - Lk - Rk;

  // 2. The cached rows, then the weight records of the columns and the rows.
  const ptrdiff_t cachedSize = static_cast<ptrdiff_t>(std::max(interiorCols, 0)) * job.samples;
  float* cached[N];
  cached[0] = AlignUp<float>(rowFractions + H, kAlign);
  for (int k = 1; k < N; ++k) cached[k] = AlignUp<float>(cached[k - 1] + cachedSize, kAlign);
  auto* colWeights = AlignUp<float>(cached[N - 1] + cachedSize, 32);
  auto* rowWeights = AlignUp<float>(colWeights + static_cast<ptrdiff_t>(N) * W, 32);
  weightsOf(colFractions, W, colWeights);
  weightsOf(rowFractions, H, rowWeights);

  // 3. The border frame of the method's ring.
  for (int32_t p = 0; p < job.planes; ++p) {
    if (job.oneSample) {
      TapBorderPass<T, N>::OneSample(img.Src(p), img.Dst(p), img.srcStep, img.dstStep, job.srcW,
                                     job.srcH, W, H, rowOffsets, colOffsets, rowWeights, colWeights,
                                     Tk, Bk, Lk, Rk);
    } else {
      TapBorderPass<T, N>::Pixels(img.Src(p), img.Dst(p), img.srcStep, img.dstStep, job.srcW,
                                  job.srcH, W, H, rowOffsets, colOffsets, rowWeights, colWeights,
                                  Tk, Bk, Lk, Rk, job.pixelStride, job.channelCode);
    }
  }

  // 4. The interior through the row function table, plane by plane.
  if (interiorRows <= 0 || interiorCols <= 0) return kStatusOk;
  const TapRowsFn rows =
      N == 4 ? (job.oneSample ? table.cubicOneSample : table.cubic)[job.dataType]
             : (job.oneSample ? table.lanczosOneSample : table.lanczos)[job.dataType];
  const ptrdiff_t interiorOffset =
      static_cast<ptrdiff_t>(Tk) * img.dstStep + static_cast<ptrdiff_t>(Lk) * job.pixelAdvance;
  for (int32_t p = 0; p < job.planes; ++p) {
    rows(img.Src(p), img.Dst(p) + interiorOffset, img.srcStep, img.dstStep, interiorCols,
         interiorRows, rowOffsets + Tk, colOffsets + Lk,
         rowWeights + static_cast<ptrdiff_t>(N) * Tk, colWeights + static_cast<ptrdiff_t>(N) * Lk,
         cached, job.planar ? 0 : job.pixelStride, job.planar ? 0 : job.channelCode);
  }
  return kStatusOk;
}

// The layouts the core serves: one sample per pixel, three at a stride of 3
// or 4, four at a stride of 4; planar images of three or four planes.
bool IsServedLayout(int32_t channelCode, int32_t pixelStride, bool planar) {
  switch (channelCode) {
    case kChannels1:
      return true;
    case kChannels3:
      return planar || pixelStride == 3 || pixelStride == 4;
    case kChannels4:
      return planar || pixelStride == 4;
    default:
      return false;
  }
}

}  // namespace

ImageStatus ResizeCore(const RowFunctionTable& rowFunctions, const void* src, int32_t srcW,
                       int32_t srcH, int32_t srcStep, void* dst, int32_t dstStep, int32_t dstX0,
                       int32_t dstY0, int32_t W, int32_t H, double xStep, double yStep,
                       double xOrigin, double yOrigin, double area, int32_t method, void* buffer,
                       int32_t pixelStride, int32_t channelCode, int32_t dataType, int32_t planar) {
  if (!IsServedLayout(channelCode, pixelStride, planar != 0)) return kStatusBadInterpolation;
  if (method == kInterpolationSuperSample) {
    return SuperSampleWindow(rowFunctions.superSampleInt8u, rowFunctions.superSampleGeneral8u, src,
                             srcW, srcH, srcStep, dst, dstStep, dstX0, dstY0, W, H, xStep, yStep,
                             xOrigin, yOrigin, area, buffer, pixelStride, channelCode, dataType,
                             planar != 0);
  }
  const bool oneSample = planar != 0 || channelCode == kChannels1;
  const CoreJob job{
      .src = src,
      .dst = dst,
      .srcW = srcW,
      .srcH = srcH,
      .srcStep = srcStep,
      .dstStep = dstStep,
      .dstX0 = dstX0,
      .dstY0 = dstY0,
      .W = W,
      .H = H,
      .xStep = xStep,
      .yStep = yStep,
      .xOrigin = xOrigin,
      .yOrigin = yOrigin,
      .pixelStride = pixelStride,
      .channelCode = channelCode,
      .dataType = dataType,
      .planar = planar != 0,
      .oneSample = oneSample,
      .planes = planar == 0 ? 1 : (channelCode == kChannels4 ? 4 : 3),
      .pixelAdvance = oneSample ? 1 : pixelStride,
      .samples = oneSample ? 1 : channelCode,
  };
  return WithSampleType(
      dataType,
      [&]<class T>() -> ImageStatus {
        switch (method) {
          case kInterpolationNearest:
            return RunNearest<T>(rowFunctions, job, buffer);
          case kInterpolationLinear:
            return RunLinear<T>(rowFunctions, job, buffer);
          case kInterpolationCubic:
            return RunTaps<T, 4>(rowFunctions, job, buffer, CubicWeightsLagrange);
          case kInterpolationCubicBSpline:
            return RunTaps<T, 4>(rowFunctions, job, buffer, CubicWeightsBSpline);
          case kInterpolationCatmullRom:
            return RunTaps<T, 4>(rowFunctions, job, buffer, CubicWeightsCatmullRom);
          case kInterpolationCubicB05C03:
            return RunTaps<T, 4>(rowFunctions, job, buffer, CubicWeightsB05C03);
          case kInterpolationLanczos:
            return RunTaps<T, 6>(rowFunctions, job, buffer, LanczosWeights);
          default:
            return kStatusBadInterpolation;
        }
      },
      [] { return kStatusBadInterpolation; });
}

}  // namespace cv::imaging
