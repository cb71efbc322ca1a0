#pragma once
// Nearest-neighbour copies: every destination pixel is a bit-for-bit copy of
// the source pixel its tables name. No arithmetic, so a 16-bit copy serves
// 16u and 16s alike and a 32-bit copy keeps every float (NaN, -0) as it is.
#include <cstdint>

namespace cv::imaging {

// For destination row i and column j: copies the pixel at
// src + rowOffsets[i] + colOffsets[j] to dst + i x dstStep + j x advance
// (samples). Three samples: advance pixelStride (a fourth sample is neither
// read nor written); one sample: 1; four samples: 4. The one- and four-sample
// copies ignore pixelStride. width or height <= 0 writes nothing.
using NearestFn = void (*)(const void* src, void* dst, int32_t dstStep, int32_t width,
                           int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
                           int32_t pixelStride);

template <class Word, int kSamples>
void NearestCopy(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride);

inline constexpr NearestFn Nearest8uC3 = NearestCopy<uint8_t, 3>;
inline constexpr NearestFn Nearest16uC3 = NearestCopy<uint16_t, 3>;
inline constexpr NearestFn Nearest32fC3 = NearestCopy<uint32_t, 3>;
inline constexpr NearestFn Nearest8uC1 = NearestCopy<uint8_t, 1>;
inline constexpr NearestFn Nearest16uC1 = NearestCopy<uint16_t, 1>;
inline constexpr NearestFn Nearest32fC1 = NearestCopy<uint32_t, 1>;
inline constexpr NearestFn Nearest8uC4 = NearestCopy<uint8_t, 4>;
inline constexpr NearestFn Nearest16uC4 = NearestCopy<uint16_t, 4>;
inline constexpr NearestFn Nearest32fC4 = NearestCopy<uint32_t, 4>;

// The 8-bit copies of variants 1 to 5: the same bytes, pixels moved as
// words and repeated rows copied from the row above.
namespace fast {
void Nearest8uC1(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride);
void Nearest8uC3(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride);
void Nearest8uC4(const void* src, void* dst, int32_t dstStep, int32_t width, int32_t height,
                 const int32_t* rowOffsets, const int32_t* colOffsets, int32_t pixelStride);
}  // namespace fast

}  // namespace cv::imaging
