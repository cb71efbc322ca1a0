#pragma once
// Border frame of a linear resize: the destination pixels whose 2 x 2 source
// neighbourhood reaches outside the source, with clamp-to-edge taps. Rows
// [0, T0) and [dstH - B0, dstH) read source row 0 and srcH - 1 (horizontal
// interpolation only); columns [0, L0) and [dstW - R0, dstW) of the rows
// between read source column 0 and srcW - 1 (vertical only). Tables as the
// resize core builds them; steps and offsets in samples.
#include <cstdint>

#include "vidpump/imaging/linear_rows.h"

namespace cv::imaging {

template <class T>
struct LinearBorderPass {
  using Weight = LinearWeight<T>;
  // Several samples per pixel: ChannelCode 3 writes samples 0 to 2 at
  // pixelStride, ChannelCode 4 samples 0 to 3 at stride 4.
  static void Pixels(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcW,
                     int32_t srcH, int32_t dstW, int32_t dstH, const int32_t* rowOffsets,
                     const int32_t* colOffsets, const Weight* rowWeights, const Weight* colWeights,
                     int32_t T0, int32_t B0, int32_t L0, int32_t R0, int32_t pixelStride,
                     int32_t channelCode);
  // One sample per pixel (also each plane of a planar image).
  static void OneSample(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcW,
                        int32_t srcH, int32_t dstW, int32_t dstH, const int32_t* rowOffsets,
                        const int32_t* colOffsets, const Weight* rowWeights,
                        const Weight* colWeights, int32_t T0, int32_t B0, int32_t L0, int32_t R0);
};
extern template struct LinearBorderPass<uint8_t>;
extern template struct LinearBorderPass<uint16_t>;
extern template struct LinearBorderPass<float>;
extern template struct LinearBorderPass<int16_t>;

inline constexpr auto LinearBorder8u = LinearBorderPass<uint8_t>::Pixels;
inline constexpr auto LinearBorder16u = LinearBorderPass<uint16_t>::Pixels;
inline constexpr auto LinearBorder32f = LinearBorderPass<float>::Pixels;
inline constexpr auto LinearBorder16s = LinearBorderPass<int16_t>::Pixels;
inline constexpr auto LinearBorder8uC1 = LinearBorderPass<uint8_t>::OneSample;
inline constexpr auto LinearBorder16uC1 = LinearBorderPass<uint16_t>::OneSample;
inline constexpr auto LinearBorder32fC1 = LinearBorderPass<float>::OneSample;
inline constexpr auto LinearBorder16sC1 = LinearBorderPass<int16_t>::OneSample;

}  // namespace cv::imaging
