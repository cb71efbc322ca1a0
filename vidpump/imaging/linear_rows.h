#pragma once
// Interior of a linear resize: each needed source row is filtered horizontally
// once into a cached row, and each destination row blends its two cached rows
// vertically. The generic kernels here are the reference; faster ones must
// give the same bits.
#include <cstddef>
#include <cstdint>

namespace cv::imaging {

// Per sample type, the cached row's entries and the weights:
//   8u:  cached u16, 64 x the value rounded half up (0 to 16320); u16 weights
//   16u: cached u16; 16s: cached i16 (both at the sample's scale); u16 weights
//   32f: cached float; float weights
// Integer weights have 14 fraction bits: a column holds the pair {16384 - f, f}
// (left tap first), a row the weight f of its lower row. Float weights are the
// fractions themselves, one per column and one per row.
template <class T>
struct LinearTypes {
  using Cached = uint16_t;
  using Weight = uint16_t;
};
template <>
struct LinearTypes<int16_t> {
  using Cached = int16_t;
  using Weight = uint16_t;
};
template <>
struct LinearTypes<float> {
  using Cached = float;
  using Weight = float;
};
template <class T>
using LinearCached = typename LinearTypes<T>::Cached;
template <class T>
using LinearWeight = typename LinearTypes<T>::Weight;
// Entries of the column weight table per column.
template <class T>
inline constexpr int kLinearColumnWeights = sizeof(LinearWeight<T>) == 2 ? 2 : 1;

// The kernels of one sample type. Filters write one cached pixel per
// destination column i from the pixels at colOffsets[i] and the next one
// (C1: one sample, C3: three at pixelStride, C4: four). Blends write count
// destination samples (contiguous) or count pixels of four samples of which
// the first three are written (AC4) from the upper and lower cached rows.
template <class T>
struct LinearKernels {
  using Cached = LinearCached<T>;
  using Weight = LinearWeight<T>;
  void (*filterC1)(const T* srcRow, int32_t count, const int32_t* colOffsets,
                   const Weight* colWeights, Cached* cached);
  void (*filterC3)(const T* srcRow, int32_t count, int32_t pixelStride, const int32_t* colOffsets,
                   const Weight* colWeights, Cached* cached);
  void (*filterC4)(const T* srcRow, int32_t count, const int32_t* colOffsets,
                   const Weight* colWeights, Cached* cached);
  void (*blend)(T* dst, int32_t count, Weight f, const Cached* upper, const Cached* lower);
  void (*blendAC4)(T* dst, int32_t count, Weight f, const Cached* upper, const Cached* lower);
  // Optional (null: the walk filters and blends): a destination row of count
  // pixels of four samples from two source rows at exactly half size both
  // ways, destination pixel i from source pixels 2i and 2i + 1 of upper and
  // lower; sample 3 of every destination pixel kept when keepFourth is set.
  // The same bits as the filter and the blend with all weights one half.
  // ahead: samples from upper to the next destination row's upper row (0 for
  // the last), which the kernel asks the cache for while it works.
  void (*halveC4)(T* dst, int32_t count, const T* upper, const T* lower, ptrdiff_t ahead,
                  bool keepFourth);
  // Optional: the same for pixels of three samples at a stride of 3.
  void (*halveC3)(T* dst, int32_t count, const T* upper, const T* lower, ptrdiff_t ahead);
};
using LinearKernels8u = LinearKernels<uint8_t>;

// The reference kernels of sample type T (defined for the four types).
template <class T>
struct LinearReference {
  using Cached = LinearCached<T>;
  using Weight = LinearWeight<T>;
  static void FilterRowC1(const T* srcRow, int32_t count, const int32_t* colOffsets,
                          const Weight* colWeights, Cached* cached);
  static void FilterRowC3(const T* srcRow, int32_t count, int32_t pixelStride,
                          const int32_t* colOffsets, const Weight* colWeights, Cached* cached);
  static void FilterRowC4(const T* srcRow, int32_t count, const int32_t* colOffsets,
                          const Weight* colWeights, Cached* cached);
  static void BlendRows(T* dst, int32_t count, Weight f, const Cached* upper, const Cached* lower);
  static void BlendRowsAC4(T* dst, int32_t count, Weight f, const Cached* upper,
                           const Cached* lower);
};
extern template struct LinearReference<uint8_t>;
extern template struct LinearReference<uint16_t>;
extern template struct LinearReference<float>;
extern template struct LinearReference<int16_t>;

template <class T>
inline constexpr LinearKernels<T> kGenericLinearKernels = {
    LinearReference<T>::FilterRowC1,
    LinearReference<T>::FilterRowC3,
    LinearReference<T>::FilterRowC4,
    LinearReference<T>::BlendRows,
    LinearReference<T>::BlendRowsAC4,
    nullptr,
    nullptr,
};
inline constexpr const LinearKernels8u& kGenericLinearKernels8u = kGenericLinearKernels<uint8_t>;
// SIMD kernels with bit-identical results (the generic ones where there is no SIMD).
extern const LinearKernels8u kSimdLinearKernels8u;

// At half size both ways every weight is 8192 (one half): the filter caches
// 32 x (a + b) and the blend rounds 32 x (a + b + c + d) to (a + b + c + d + 2) >> 2,
// the 2 x 2 mean rounded half up. The halving kernels compute that directly;
// this is their scalar form (for their row tails).
void LinearHalveRow8uC4(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t ahead, bool keepFourth);
void LinearHalveRow8uC3(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t ahead);

// The SSE2 halving of three-sample pixels (every x86-64 processor).
namespace sse2 {
void LinearHalveRow8uC3(uint8_t* dst, int32_t count, const uint8_t* upper, const uint8_t* lower,
                        ptrdiff_t ahead);
}  // namespace sse2

// The reference kernels by name.
inline constexpr auto LinearFilterRow8uC1 = LinearReference<uint8_t>::FilterRowC1;
inline constexpr auto LinearFilterRow8uC3 = LinearReference<uint8_t>::FilterRowC3;
inline constexpr auto LinearFilterRow8uC4 = LinearReference<uint8_t>::FilterRowC4;
inline constexpr auto LinearBlendRows8u = LinearReference<uint8_t>::BlendRows;
inline constexpr auto LinearBlendRows8uAC4 = LinearReference<uint8_t>::BlendRowsAC4;
inline constexpr auto LinearFilterRow16uC1 = LinearReference<uint16_t>::FilterRowC1;
inline constexpr auto LinearFilterRow16uC3 = LinearReference<uint16_t>::FilterRowC3;
inline constexpr auto LinearFilterRow16uC4 = LinearReference<uint16_t>::FilterRowC4;
inline constexpr auto LinearBlendRows16u = LinearReference<uint16_t>::BlendRows;
inline constexpr auto LinearBlendRows16uAC4 = LinearReference<uint16_t>::BlendRowsAC4;
inline constexpr auto LinearFilterRow32fC1 = LinearReference<float>::FilterRowC1;
inline constexpr auto LinearFilterRow32fC3 = LinearReference<float>::FilterRowC3;
inline constexpr auto LinearFilterRow32fC4 = LinearReference<float>::FilterRowC4;
inline constexpr auto LinearBlendRows32f = LinearReference<float>::BlendRows;
inline constexpr auto LinearBlendRows32fAC4 = LinearReference<float>::BlendRowsAC4;
inline constexpr auto LinearFilterRow16sC1 = LinearReference<int16_t>::FilterRowC1;
inline constexpr auto LinearFilterRow16sC3 = LinearReference<int16_t>::FilterRowC3;
inline constexpr auto LinearFilterRow16sC4 = LinearReference<int16_t>::FilterRowC4;
inline constexpr auto LinearBlendRows16s = LinearReference<int16_t>::BlendRows;
inline constexpr auto LinearBlendRows16sAC4 = LinearReference<int16_t>::BlendRowsAC4;

// The row walk over the interior with a set of kernels. Several samples per
// pixel: the C3 filter (at pixelStride) for ChannelCode 3, else the C4 one;
// the contiguous blend over width x channelCode samples when the stride equals
// the code, else the AC4 blend. One sample: the C1 filter and the contiguous
// blend over width samples. cachedA and cachedB: width x samples entries each.
template <class T>
void LinearRowsWith(const LinearKernels<T>& kernels, const T* src, T* dst, int32_t srcStep,
                    int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                    const int32_t* colOffsets, const LinearWeight<T>* rowWeights,
                    const LinearWeight<T>* colWeights, LinearCached<T>* cachedA,
                    LinearCached<T>* cachedB, int32_t pixelStride, int32_t channelCode);
template <class T>
void LinearRowsC1With(const LinearKernels<T>& kernels, const T* src, T* dst, int32_t srcStep,
                      int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                      const int32_t* colOffsets, const LinearWeight<T>* rowWeights,
                      const LinearWeight<T>* colWeights, LinearCached<T>* cachedA,
                      LinearCached<T>* cachedB);

// Row function table entries (untyped, as the core calls them) of the walk
// with a set of kernels.
template <class T, const LinearKernels<T>& kKernels>
void LinearRowsEntry(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                     int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                     const void* rowWeights, const void* colWeights, void* cachedA, void* cachedB,
                     int32_t pixelStride, int32_t channelCode) {
  LinearRowsWith<T>(
      kKernels, static_cast<const T*>(src), static_cast<T*>(dst), srcStep, dstStep, width, height,
      rowOffsets, colOffsets, static_cast<const LinearWeight<T>*>(rowWeights),
      static_cast<const LinearWeight<T>*>(colWeights), static_cast<LinearCached<T>*>(cachedA),
      static_cast<LinearCached<T>*>(cachedB), pixelStride, channelCode);
}
template <class T, const LinearKernels<T>& kKernels>
void LinearRowsC1Entry(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                       int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                       const void* rowWeights, const void* colWeights, void* cachedA,
                       void* cachedB) {
  LinearRowsC1With<T>(
      kKernels, static_cast<const T*>(src), static_cast<T*>(dst), srcStep, dstStep, width, height,
      rowOffsets, colOffsets, static_cast<const LinearWeight<T>*>(rowWeights),
      static_cast<const LinearWeight<T>*>(colWeights), static_cast<LinearCached<T>*>(cachedA),
      static_cast<LinearCached<T>*>(cachedB));
}

// The linear block's row functions with the reference kernels, by name.
inline constexpr auto LinearRows8u = LinearRowsEntry<uint8_t, kGenericLinearKernels<uint8_t>>;
inline constexpr auto LinearRows16u = LinearRowsEntry<uint16_t, kGenericLinearKernels<uint16_t>>;
inline constexpr auto LinearRows32f = LinearRowsEntry<float, kGenericLinearKernels<float>>;
inline constexpr auto LinearRows16s = LinearRowsEntry<int16_t, kGenericLinearKernels<int16_t>>;
inline constexpr auto LinearRows8uC1 = LinearRowsC1Entry<uint8_t, kGenericLinearKernels<uint8_t>>;
inline constexpr auto LinearRows16uC1 =
    LinearRowsC1Entry<uint16_t, kGenericLinearKernels<uint16_t>>;
inline constexpr auto LinearRows32fC1 = LinearRowsC1Entry<float, kGenericLinearKernels<float>>;
inline constexpr auto LinearRows16sC1 = LinearRowsC1Entry<int16_t, kGenericLinearKernels<int16_t>>;

}  // namespace cv::imaging
