// Linear row functions and the reference linear kernels of every sample type.
#include "vidpump/imaging/linear_rows.h"

#include <cstddef>
#include <type_traits>

#include "vidpump/imaging/resize_types.h"
#include "vidpump/imaging/row_walk.h"

namespace cv::imaging {
namespace {

// One horizontal tap pair and one vertical blend per sample type. Integer
// types: 32-bit fixed point with 14-bit weights, rounded half up (16s: a
// flooring shift, so negative halves go up too). The largest intermediate,
// 65535 x 16384 + 8192 (16u) or 16320 x 16384 + 524288 (8u), fits.
template <class T>
struct LinearMath {
  // 16u and 16s: results at the sample's scale; 16s sums are signed.
  using Sum = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
  // Integer filter of 16u and 16s: the two 14-bit weights sum to 16384, 8192 rounds half up and
  // the shift returns to the sample scale; a = 100, b = 101, wl = wr = 8192 gives (1646592 + 8192)
  // >> 14 = 101.
  static T Filter(Sum a, Sum b, Sum wl, Sum wr) {
    return static_cast<T>((a * wl + b * wr + 8192) >> 14);
  }
  // The blend is the filter with weight 16384 - f on upper and f on lower, so f = 0 yields upper
  // and f = 16384 yields lower.
  static T Blend(Sum upper, Sum lower, Sum f) { return Filter(upper, lower, 16384 - f, f); }
};

// 8-bit math keeps six extra bits between the passes: the filter's largest value is 255 x 16384 >>
// 8 = 16320, and the blend's 14-bit weights bring the total scale to 2^20, removed with 524288
// (2^19) as the half-up rounding term.
template <>
struct LinearMath<uint8_t> {
  // 64 x the interpolated value.
  static uint16_t Filter(uint32_t a, uint32_t b, uint32_t wl, uint32_t wr) {
    // a = 10, b = 11, wl = wr = 8192: (172032 + 128) >> 8 = 672, which is 10.5 x 64.
    return static_cast<uint16_t>((a * wl + b * wr + 128) >> 8);
  }
  static uint8_t Blend(uint32_t upper, uint32_t lower, uint32_t f) {
    // upper = lower = 672 at any f: (11010048 + 524288) >> 20 = 11, so 10.5 rounds up here rather
    // than in the filter.
    return static_cast<uint8_t>((upper * (16384 - f) + lower * f + 524288) >> 20);
  }
};

// In double precision, rounded to float when stored.
template <>
struct LinearMath<float> {
  // Here the weight is a single fraction t, applied as a + (b - a) x t rather than as two integer
  // weights.
  static float FilterT(double a, double b, double t) { return static_cast<float>(a + (b - a) * t); }
  static float Blend(double upper, double lower, double t) {
    return static_cast<float>(upper * (1 - t) + lower * t);
  }
};

// The filter of pixel i from its two taps a and b (pointers to sample 0).
template <class T>
inline LinearCached<T> FilterSample(const T* a, const T* b, const LinearWeight<T>* colWeights,
                                    ptrdiff_t i) {
  // A four-byte weight is one fraction per pixel at index i; smaller weights come as a {left,
  // right} pair per pixel at 2i and 2i + 1.
  if constexpr (sizeof(LinearWeight<T>) == 4) {
    return LinearMath<T>::FilterT(*a, *b, colWeights[i]);
  } else {
    return LinearMath<T>::Filter(*a, *b, colWeights[2 * i], colWeights[2 * i + 1]);
  }
}

// kSamples samples of each pixel, the next pixel pixelStride samples on.
template <class T, int kSamples>
void FilterRow(const T* srcRow, int32_t count, int32_t pixelStride, const int32_t* colOffsets,
               const LinearWeight<T>* colWeights, LinearCached<T>* cached) {
  // colOffsets[i] locates the left tap and the right tap is one pixel (pixelStride samples)
  // further on, while the cache is written densely at kSamples per pixel; for C3 at stride 4,
  // pixel 2 fills cached[6..8] and each source pixel's fourth sample is never read.
  for (ptrdiff_t i = 0; i < count; ++i) {
    const T* p = srcRow + colOffsets[i];
    LinearCached<T>* out = cached + kSamples * i;
    for (int c = 0; c < kSamples; ++c)
      out[c] = FilterSample(p + c, p + pixelStride + c, colWeights, i);
  }
}

}  // namespace

template <class T>
void LinearReference<T>::FilterRowC1(const T* srcRow, int32_t count, const int32_t* colOffsets,
                                     const Weight* colWeights, Cached* cached) {
  // At stride 1 the right tap is simply the next sample.
  FilterRow<T, 1>(srcRow, count, 1, colOffsets, colWeights, cached);
}

template <class T>
void LinearReference<T>::FilterRowC3(const T* srcRow, int32_t count, int32_t pixelStride,
                                     const int32_t* colOffsets, const Weight* colWeights,
                                     Cached* cached) {
  FilterRow<T, 3>(srcRow, count, pixelStride, colOffsets, colWeights, cached);
}

template <class T>
void LinearReference<T>::FilterRowC4(const T* srcRow, int32_t count, const int32_t* colOffsets,
                                     const Weight* colWeights, Cached* cached) {
  FilterRow<T, 4>(srcRow, count, 4, colOffsets, colWeights, cached);
}

template <class T>
void LinearReference<T>::BlendRows(T* dst, int32_t count, Weight f, const Cached* upper,
                                   const Cached* lower) {
  // count is in samples, not pixels: the callers below pass width x channelCode.
  for (ptrdiff_t j = 0; j < count; ++j) dst[j] = LinearMath<T>::Blend(upper[j], lower[j], f);
}

template <class T>
void LinearReference<T>::BlendRowsAC4(T* dst, int32_t count, Weight f, const Cached* upper,
                                      const Cached* lower) {
  // The cached rows hold three samples per pixel, the destination four; sample 3 of every
  // destination pixel is never written and keeps its previous value.
  for (ptrdiff_t p = 0; p < count; ++p) {
    for (int c = 0; c < 3; ++c) {
      dst[4 * p + c] = LinearMath<T>::Blend(upper[3 * p + c], lower[3 * p + c], f);
    }
  }
}

// Exact 2:1 reduction: each destination pixel is the rounded mean of a 2 x 2 block, eight bytes
// from each row; samples 10, 11, 12, 13 give (46 + 2) >> 2 = 12. ahead only matters to the SIMD
// forms' prefetch, and keepFourth leaves byte 3 untouched.
void LinearHalveRow8uC4(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t /*ahead*/, bool keepFourth) {
  const int samples = keepFourth ? 3 : 4;
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* u = upper + 8 * i;
    const uint8_t* l = lower + 8 * i;
    for (int c = 0; c < samples; ++c) {
      dst[4 * i + c] = static_cast<uint8_t>((u[c] + u[c + 4] + l[c] + l[c + 4] + 2) >> 2);
    }
  }
}

// The same average over pixels of three bytes, six source bytes per row for each destination
// pixel.
void LinearHalveRow8uC3(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t /*ahead*/) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* u = upper + 6 * i;
    const uint8_t* l = lower + 6 * i;
    for (int c = 0; c < 3; ++c) {
      dst[3 * i + c] = static_cast<uint8_t>((u[c] + u[c + 3] + l[c] + l[c + 3] + 2) >> 2);
    }
  }
}

namespace {

// Tables of an exact halving over pixels of `stride` samples: each column's
// taps are the two pixels after the previous column's, all weights one half.
// Row offsets may be anything; each row is blended from its own two rows.
bool HalvesExactly(int32_t width, int32_t height, int32_t stride, const int32_t* colOffsets,
                   const uint16_t* colWeights, const uint16_t* rowWeights) {
  // One half of the 14-bit weight scale 16384.
  constexpr uint16_t kHalf = 8192;
  for (int32_t i = 0; i < width; ++i) {
    // Any column that does not start exactly two pixels after the previous one, or has a weight
    // other than one half, sends the image to the general path; the 64-bit product keeps 2 x
    // stride x i from overflowing.
    if (colOffsets[i] != colOffsets[0] + 2 * stride * int64_t{i} || colWeights[2 * i] != kHalf ||
        colWeights[2 * i + 1] != kHalf) {
      return false;
    }
  }
  // Only the vertical weights are checked, because the halving loop reads each row's own offset
  // and takes the row srcStep below as its partner.
  for (int32_t i = 0; i < height; ++i) {
    if (rowWeights[i] != kHalf) return false;
  }
  return true;
}

}  // namespace

// Instantiates the reference kernels for the four sample types whose kernel sets name them.
template struct LinearReference<uint8_t>;
template struct LinearReference<uint16_t>;
template struct LinearReference<float>;
template struct LinearReference<int16_t>;

template <class T>
void LinearRowsWith(const LinearKernels<T>& k, const T* src, T* dst, int32_t srcStep,
                    int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                    const int32_t* colOffsets, const LinearWeight<T>* rowWeights,
                    const LinearWeight<T>* colWeights, LinearCached<T>* cachedA,
                    LinearCached<T>* cachedB, int32_t pixelStride, int32_t channelCode) {
  using Cached = LinearCached<T>;
  // The halving shortcuts exist only for 8-bit samples; for other types this block is removed at
  // compile time.
  if constexpr (std::is_same_v<T, uint8_t>) {
    // halveC3 requires packed three-byte pixels with three channels, and is skipped when the
    // kernel set leaves it null, as the no-SSE2 set does.
    if (k.halveC3 != nullptr && pixelStride == 3 && channelCode == kChannels3 &&
        HalvesExactly(width, height, 3, colOffsets, colWeights, rowWeights)) {
      for (int32_t i = 0; i < height; ++i) {
        // The lower row is always the one srcStep after the upper; ahead is the distance to the
        // next destination row's source, 0 on the last row, and is used only for prefetching.
        const T* upper = src + static_cast<ptrdiff_t>(rowOffsets[i]) + colOffsets[0];
        const ptrdiff_t ahead =
            i + 1 < height ? static_cast<ptrdiff_t>(rowOffsets[i + 1]) - rowOffsets[i] : 0;
        k.halveC3(dst + static_cast<ptrdiff_t>(i) * dstStep, width, upper, upper + srcStep, ahead);
      }
      return;
    }
    // With three channels in four-byte pixels keepFourth is true, so byte 3 of each destination
    // pixel is kept; with four channels all four samples are averaged.
    if (k.halveC4 != nullptr && pixelStride == 4 &&
        HalvesExactly(width, height, 4, colOffsets, colWeights, rowWeights)) {
      for (int32_t i = 0; i < height; ++i) {
        const T* upper = src + static_cast<ptrdiff_t>(rowOffsets[i]) + colOffsets[0];
        const ptrdiff_t ahead =
            i + 1 < height ? static_cast<ptrdiff_t>(rowOffsets[i + 1]) - rowOffsets[i] : 0;
        k.halveC4(dst + static_cast<ptrdiff_t>(i) * dstStep, width, upper, upper + srcStep, ahead,
                  channelCode == kChannels3);
      }
      return;
    }
  }
  // General path: WalkRows gets the two cache buffers, a filter that fills one buffer from a
  // source row, and a blend that writes destination row i from the window of two filtered rows,
  // window[0] upper and window[1] lower.
  LinearCached<T>* const cached[2] = {cachedA, cachedB};
  WalkRows<2, 0>(
      src, dst, srcStep, dstStep, height, rowOffsets, cached,
      [&](const T* row, Cached* out) {
        // The three-channel filter takes any pixel stride; every other code is filtered as four
        // samples at stride 4.
        if (channelCode == kChannels3) {
          k.filterC3(row, width, pixelStride, colOffsets, colWeights, out);
        } else {
          k.filterC4(row, width, colOffsets, colWeights, out);
        }
      },
      [&](T* out, int32_t i, Cached* const* window) {
        // When stride equals the channel count, cache and destination share one layout and the
        // blend runs flat over width x channelCode samples (width 100 with three channels gives
        // 300); otherwise blendAC4 spreads three cached samples into four-byte pixels.
        if (pixelStride == channelCode) {
          k.blend(out, width * channelCode, rowWeights[i], window[0], window[1]);
        } else {
          k.blendAC4(out, width, rowWeights[i], window[0], window[1]);
        }
      });
}

template <class T>
void LinearRowsC1With(const LinearKernels<T>& k, const T* src, T* dst, int32_t srcStep,
                      int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                      const int32_t* colOffsets, const LinearWeight<T>* rowWeights,
                      const LinearWeight<T>* colWeights, LinearCached<T>* cachedA,
                      LinearCached<T>* cachedB) {
  using Cached = LinearCached<T>;
  // The one-sample walk, with the same pair of cache buffers and the same window order.
  LinearCached<T>* const cached[2] = {cachedA, cachedB};
  WalkRows<2, 0>(
      src, dst, srcStep, dstStep, height, rowOffsets, cached,
      [&](const T* row, Cached* out) { k.filterC1(row, width, colOffsets, colWeights, out); },
      [&](T* out, int32_t i, Cached* const* window) {
        // One sample per pixel, so the blend count equals width.
        k.blend(out, width, rowWeights[i], window[0], window[1]);
      });
}

// Instantiates both row drivers for each of the four sample types.
#define CV_LINEAR_ROWS_FOR(T)                                                                \
  template void LinearRowsWith<T>(const LinearKernels<T>&, const T*, T*, int32_t, int32_t,   \
                                  int32_t, int32_t, const int32_t*, const int32_t*,          \
                                  const LinearWeight<T>*, const LinearWeight<T>*,            \
                                  LinearCached<T>*, LinearCached<T>*, int32_t, int32_t);     \
  template void LinearRowsC1With<T>(const LinearKernels<T>&, const T*, T*, int32_t, int32_t, \
                                    int32_t, int32_t, const int32_t*, const int32_t*,        \
                                    const LinearWeight<T>*, const LinearWeight<T>*,          \
                                    LinearCached<T>*, LinearCached<T>*);
CV_LINEAR_ROWS_FOR(uint8_t)
CV_LINEAR_ROWS_FOR(uint16_t)
CV_LINEAR_ROWS_FOR(float)
CV_LINEAR_ROWS_FOR(int16_t)
#undef CV_LINEAR_ROWS_FOR

}  // namespace cv::imaging
