#pragma once
// Interior of the many-tap resizes: the cubic family (N = 4 taps, window rows
// base - 1 .. base + 2) and Lanczos (N = 6, base - 2 .. base + 3). Each needed
// source row is filtered into a cached row of floats (sum of products in
// double, stored as float); each destination row sums its N cached rows with
// the row's weights in double and converts the sum to the sample type.
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace cv::imaging {

// The first tap's offset from the base pixel for N taps.
template <int N>
inline constexpr int kFirstTap = -(N / 2 - 1);

// A sum of many taps as a sample: integer types round with 0.5000001 (16s
// halves away from zero) and saturate; 32f keeps the sum.
template <class T>
inline T TapResult(double v) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else if constexpr (std::is_signed_v<T>) {
    const double n = v > 0 ? std::trunc(v + 0.5000001) : std::trunc((v - 1e-7) - 0.5);
    if (n > 32767) return 32767;
    if (!(n > -32768)) return -32768;  // also a sum that is not a number
    return static_cast<T>(n);
  } else {
    constexpr double kMax = std::is_same_v<T, uint8_t> ? 255 : 65535;
    const double n = std::trunc(v + 0.5000001);
    if (n > kMax) return static_cast<T>(kMax);
    if (!(n > 0)) return 0;
    return static_cast<T>(n);
  }
}

// Reference kernels of N taps for sample type T (see the row functions).
template <class T, int N>
struct TapReference {
  // cached[C x i + c] = sum over k of colWeights[N i + k] x sample c of the
  // pixel k + kFirstTap<N> pixels from the one at colOffsets[i].
  static void FilterRowC1(const T* srcRow, int32_t count, const int32_t* colOffsets,
                          const float* colWeights, float* cached);
  static void FilterRowC3(const T* srcRow, int32_t count, int32_t pixelStride,
                          const int32_t* colOffsets, const float* colWeights, float* cached);
  static void FilterRowC4(const T* srcRow, int32_t count, const int32_t* colOffsets,
                          const float* colWeights, float* cached);
  // dst[j] = TapResult(sum over k of rows[k][j] x weights[k]), count samples;
  // AC4: count pixels of four samples, the first three written.
  static void BlendRows(T* dst, int32_t count, const float* weights, const float* const* rows);
  // Two rows blended from the same N rows: BlendRows with weights0 into dst0,
  // then with weights1 into dst1.
  static void BlendRows2(T* dst0, T* dst1, int32_t count, const float* weights0,
                         const float* weights1, const float* const* rows);
  static void BlendRowsAC4(T* dst, int32_t count, const float* weights, const float* const* rows);
};

// A set of kernels of N taps for sample type T, to run the row walk with.
template <class T, int N>
struct TapKernels {
  void (*filterC1)(const T*, int32_t, const int32_t*, const float*, float*);
  void (*filterC3)(const T*, int32_t, int32_t, const int32_t*, const float*, float*);
  void (*filterC4)(const T*, int32_t, const int32_t*, const float*, float*);
  void (*blend)(T*, int32_t, const float*, const float* const*);
  void (*blendAC4)(T*, int32_t, const float*, const float* const*);
  void (*blend2)(T*, T*, int32_t, const float*, const float*, const float* const*);
};
template <class T, int N>
inline constexpr TapKernels<T, N> kTapReferenceKernels = {
    TapReference<T, N>::FilterRowC1,  TapReference<T, N>::FilterRowC3,
    TapReference<T, N>::FilterRowC4,  TapReference<T, N>::BlendRows,
    TapReference<T, N>::BlendRowsAC4, TapReference<T, N>::BlendRows2};

// The row walk of the row functions below on the given kernels (oneSample:
// one sample per pixel, pixelStride and channelCode ignored).
template <class T, int N>
void TapRowsWith(const TapKernels<T, N>& kernels, const void* src, void* dst, int32_t srcStep,
                 int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                 const int32_t* colOffsets, const float* rowWeights, const float* colWeights,
                 float* const* cached, int32_t pixelStride, int32_t channelCode, bool oneSample);

// A row function of the given kernels (TapRows, or with kOneSample TapRowsC1).
template <class T, int N, const TapKernels<T, N>& kKernels, bool kOneSample>
void TapRowsOf(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
               int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
               const float* rowWeights, const float* colWeights, float* const* cached,
               int32_t pixelStride, int32_t channelCode) {
  TapRowsWith<T, N>(kKernels, src, dst, srcStep, dstStep, width, height, rowOffsets, colOffsets,
                    rowWeights, colWeights, cached, kOneSample ? 1 : pixelStride,
                    kOneSample ? 1 : channelCode, kOneSample);
}

// Row functions of the four-tap and Lanczos blocks. cached: N rows of width x
// samples floats. The one-sample members ignore pixelStride and channelCode.
using TapRowsFn = void (*)(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                           int32_t width, int32_t height, const int32_t* rowOffsets,
                           const int32_t* colOffsets, const float* rowWeights,
                           const float* colWeights, float* const* cached, int32_t pixelStride,
                           int32_t channelCode);

template <class T, int N>
void TapRows(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
             int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
             const float* rowWeights, const float* colWeights, float* const* cached,
             int32_t pixelStride, int32_t channelCode);
template <class T, int N>
void TapRowsC1(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
               int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
               const float* rowWeights, const float* colWeights, float* const* cached,
               int32_t pixelStride, int32_t channelCode);

inline constexpr TapRowsFn CubicRows8u = TapRows<uint8_t, 4>;
inline constexpr TapRowsFn CubicRows16u = TapRows<uint16_t, 4>;
inline constexpr TapRowsFn CubicRows32f = TapRows<float, 4>;
inline constexpr TapRowsFn CubicRows16s = TapRows<int16_t, 4>;
inline constexpr TapRowsFn CubicRows8uC1 = TapRowsC1<uint8_t, 4>;
inline constexpr TapRowsFn CubicRows16uC1 = TapRowsC1<uint16_t, 4>;
inline constexpr TapRowsFn CubicRows32fC1 = TapRowsC1<float, 4>;
inline constexpr TapRowsFn CubicRows16sC1 = TapRowsC1<int16_t, 4>;
inline constexpr TapRowsFn LanczosRows8u = TapRows<uint8_t, 6>;
inline constexpr TapRowsFn LanczosRows16u = TapRows<uint16_t, 6>;
inline constexpr TapRowsFn LanczosRows32f = TapRows<float, 6>;
inline constexpr TapRowsFn LanczosRows16s = TapRows<int16_t, 6>;
inline constexpr TapRowsFn LanczosRows8uC1 = TapRowsC1<uint8_t, 6>;
inline constexpr TapRowsFn LanczosRows16uC1 = TapRowsC1<uint16_t, 6>;
inline constexpr TapRowsFn LanczosRows32fC1 = TapRowsC1<float, 6>;
inline constexpr TapRowsFn LanczosRows16sC1 = TapRowsC1<int16_t, 6>;

// Border frame of N taps with clamp-to-edge taps: rows [0, Tk) and [dstH - Bk,
// dstH), and columns [0, Lk) and [dstW - Rk, dstW) of the rows between, for the
// method's ring (cubic ring 1, Lanczos ring 2). Taps that fall on one source
// column (row) have their weights added first; sums in double, converted with
// TapResult. Several samples per pixel: ChannelCode 3 at pixelStride, or 4.
template <class T, int N>
struct TapBorderPass {
  static void Pixels(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcW,
                     int32_t srcH, int32_t dstW, int32_t dstH, const int32_t* rowOffsets,
                     const int32_t* colOffsets, const float* rowWeights, const float* colWeights,
                     int32_t Tk, int32_t Bk, int32_t Lk, int32_t Rk, int32_t pixelStride,
                     int32_t channelCode);
  static void OneSample(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcW,
                        int32_t srcH, int32_t dstW, int32_t dstH, const int32_t* rowOffsets,
                        const int32_t* colOffsets, const float* rowWeights, const float* colWeights,
                        int32_t Tk, int32_t Bk, int32_t Lk, int32_t Rk);
};

}  // namespace cv::imaging
