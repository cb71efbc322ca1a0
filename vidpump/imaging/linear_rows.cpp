// Linear row walk and the reference 8-bit linear kernels.
#include "vidpump/imaging/linear_rows.h"

#include <cstddef>
#include <utility>

#include "vidpump/imaging/resize_core.h"

namespace cv::imaging {
namespace {

// Horizontal tap pair: 64 x the interpolated value, rounded half up (0 to 16320).
inline uint16_t FilterTap(uint32_t a, uint32_t b, uint32_t wl, uint32_t wr) {
  return static_cast<uint16_t>((a * wl + b * wr + 128) >> 8);
}

// Vertical blend of two cached samples back to 8 bits, rounded half up.
inline uint8_t BlendTap(uint32_t upper, uint32_t lower, uint32_t f) {
  return static_cast<uint8_t>((upper * (16384 - f) + lower * f + 524288) >> 20);
}

// The walk of a two-row window down the interior. filter(row, cached) fills a
// cached row from source row offset `row`; blend(dst, f, upper, lower) writes
// one destination row.
template <class Filter, class Blend>
void WalkRows(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t height,
              const int32_t* rowOffsets, const uint16_t* rowWeights, uint16_t* cachedA,
              uint16_t* cachedB, Filter filter, Blend blend) {
  constexpr int64_t kWindow = 2;
  const int64_t s = srcStep;
  // In window order: upper holds row k = 0, lower row k = 1.
  uint16_t* upper = cachedA;
  uint16_t* lower = cachedB;
  // 1. Preload the first row of the first window; it becomes the upper row
  //    when the loop's first step moves the window on by one.
  const int64_t v0 = rowOffsets[0];
  filter(src + v0, lower);
  int64_t last = s >= 1 ? v0 - 1 : v0 + 1;
  // 2. One destination row per step.
  for (int32_t i = 0; i < height; ++i) {
    const int64_t v = rowOffsets[i];
    const bool moved = s >= 1 ? v > last : v < last;
    if (moved) {
      int64_t d = 1;
      for (int64_t m = kWindow; m >= 1; --m) {
        if (s >= 1 ? v - last >= m * s : v - last <= m * s) {
          d = m;
          break;
        }
      }
      if (d >= kWindow) {
        filter(src + v, upper);
        filter(src + v + s, lower);
      } else {
        std::swap(upper, lower);  // the old lower row is the new upper row
        filter(src + v + s, lower);
      }
      last = v;
    }
    blend(dst, rowWeights[i], upper, lower);
    dst += dstStep;
  }
}

}  // namespace

void LinearFilterRow8uC1(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                         const uint16_t* colWeights, uint16_t* cached) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* p = srcRow + colOffsets[i];
    cached[i] = FilterTap(p[0], p[1], colWeights[2 * i], colWeights[2 * i + 1]);
  }
}

void LinearFilterRow8uC3(const uint8_t* srcRow, int32_t count, int32_t pixelStride,
                         const int32_t* colOffsets, const uint16_t* colWeights, uint16_t* cached) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* p = srcRow + colOffsets[i];
    const uint32_t wl = colWeights[2 * i], wr = colWeights[2 * i + 1];
    uint16_t* out = cached + 3 * i;
    out[0] = FilterTap(p[0], p[pixelStride], wl, wr);
    out[1] = FilterTap(p[1], p[pixelStride + 1], wl, wr);
    out[2] = FilterTap(p[2], p[pixelStride + 2], wl, wr);
  }
}

void LinearFilterRow8uC4(const uint8_t* srcRow, int32_t count, const int32_t* colOffsets,
                         const uint16_t* colWeights, uint16_t* cached) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* p = srcRow + colOffsets[i];
    const uint32_t wl = colWeights[2 * i], wr = colWeights[2 * i + 1];
    uint16_t* out = cached + 4 * i;
    for (int c = 0; c < 4; ++c) out[c] = FilterTap(p[c], p[4 + c], wl, wr);
  }
}

void LinearBlendRows8u(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                       const uint16_t* lower) {
  for (ptrdiff_t j = 0; j < count; ++j) dst[j] = BlendTap(upper[j], lower[j], f);
}

void LinearBlendRows8uAC4(uint8_t* dst, int32_t count, uint16_t f, const uint16_t* upper,
                          const uint16_t* lower) {
  for (ptrdiff_t p = 0; p < count; ++p) {
    for (int c = 0; c < 3; ++c) dst[4 * p + c] = BlendTap(upper[3 * p + c], lower[3 * p + c], f);
  }
}

constinit const LinearKernels8u kGenericLinearKernels8u = {
    LinearFilterRow8uC1, LinearFilterRow8uC3, LinearFilterRow8uC4,
    LinearBlendRows8u,   LinearBlendRows8uAC4,
};

void LinearRows8uWith(const LinearKernels8u& k, const uint8_t* src, uint8_t* dst, int32_t srcStep,
                      int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                      const int32_t* colOffsets, const uint16_t* rowWeights,
                      const uint16_t* colWeights, uint16_t* cachedA, uint16_t* cachedB,
                      int32_t pixelStride, int32_t channelCode) {
  // Filter: C3 at its pixel stride, C4 for any other code. Blend: contiguous
  // when the stride equals the code, else three of every four samples.
  auto filter = [&](const uint8_t* row, uint16_t* cached) {
    if (channelCode == kChannels3) {
      k.filterC3(row, width, pixelStride, colOffsets, colWeights, cached);
    } else {
      k.filterC4(row, width, colOffsets, colWeights, cached);
    }
  };
  auto blend = [&](uint8_t* out, uint16_t f, const uint16_t* upper, const uint16_t* lower) {
    if (pixelStride == channelCode) {
      k.blend(out, width * channelCode, f, upper, lower);
    } else {
      k.blendAC4(out, width, f, upper, lower);
    }
  };
  WalkRows(src, dst, srcStep, dstStep, height, rowOffsets, rowWeights, cachedA, cachedB, filter,
           blend);
}

namespace {

void LinearRows8uC1With(const LinearKernels8u& k, const void* src, void* dst, int32_t srcStep,
                        int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                        const int32_t* colOffsets, const void* rowWeights, const void* colWeights,
                        void* cachedA, void* cachedB) {
  const auto* cw = static_cast<const uint16_t*>(colWeights);
  auto filter = [&](const uint8_t* row, uint16_t* cached) {
    k.filterC1(row, width, colOffsets, cw, cached);
  };
  auto blend = [&](uint8_t* out, uint16_t f, const uint16_t* upper, const uint16_t* lower) {
    k.blend(out, width, f, upper, lower);
  };
  WalkRows(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), srcStep, dstStep, height,
           rowOffsets, static_cast<const uint16_t*>(rowWeights), static_cast<uint16_t*>(cachedA),
           static_cast<uint16_t*>(cachedB), filter, blend);
}

void LinearRows8uSimd(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                      int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                      const void* rowWeights, const void* colWeights, void* cachedA, void* cachedB,
                      int32_t pixelStride, int32_t channelCode) {
  LinearRows8uWith(kSimdLinearKernels8u, static_cast<const uint8_t*>(src),
                   static_cast<uint8_t*>(dst), srcStep, dstStep, width, height, rowOffsets,
                   colOffsets, static_cast<const uint16_t*>(rowWeights),
                   static_cast<const uint16_t*>(colWeights), static_cast<uint16_t*>(cachedA),
                   static_cast<uint16_t*>(cachedB), pixelStride, channelCode);
}

void LinearRows8uC1Simd(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                        int32_t width, int32_t height, const int32_t* rowOffsets,
                        const int32_t* colOffsets, const void* rowWeights, const void* colWeights,
                        void* cachedA, void* cachedB) {
  LinearRows8uC1With(kSimdLinearKernels8u, src, dst, srcStep, dstStep, width, height, rowOffsets,
                     colOffsets, rowWeights, colWeights, cachedA, cachedB);
}

}  // namespace

void LinearRows8u(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                  int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                  const void* rowWeights, const void* colWeights, void* cachedA, void* cachedB,
                  int32_t pixelStride, int32_t channelCode) {
  LinearRows8uWith(kGenericLinearKernels8u, static_cast<const uint8_t*>(src),
                   static_cast<uint8_t*>(dst), srcStep, dstStep, width, height, rowOffsets,
                   colOffsets, static_cast<const uint16_t*>(rowWeights),
                   static_cast<const uint16_t*>(colWeights), static_cast<uint16_t*>(cachedA),
                   static_cast<uint16_t*>(cachedB), pixelStride, channelCode);
}

void LinearRows8uC1(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                    int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                    const void* rowWeights, const void* colWeights, void* cachedA,
                    void* cachedB) {
  LinearRows8uC1With(kGenericLinearKernels8u, src, dst, srcStep, dstStep, width, height,
                     rowOffsets, colOffsets, rowWeights, colWeights, cachedA, cachedB);
}

constinit const RowFunctionTable kGenericRowFunctions = {
    {LinearRows8u, nullptr, nullptr, nullptr},
    {LinearRows8uC1, nullptr, nullptr, nullptr},
};

constinit const RowFunctionTable kSimdRowFunctions = {
    {LinearRows8uSimd, nullptr, nullptr, nullptr},
    {LinearRows8uC1Simd, nullptr, nullptr, nullptr},
};

}  // namespace cv::imaging
