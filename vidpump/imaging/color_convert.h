#pragma once
// Captured pixels to what the encoder takes: planar YCbCr 4:2:0 with
// studio-range integer coefficients, or 24-bit BGR for the 3-byte resize.
// Steps are in bytes; source and destination must not overlap.
//
// Layouts: Bgr24 (B, G, R), Bgra32 (B, G, R and an ignored byte), Rgb565 (one
// little-endian word: bits 0-4 blue, 5-10 green, 11-15 red, widened by shifting
// left without filling the low bits). A planar destination is an array of the
// three plane pointers (Y, Cb, Cr) and an array of their three row steps; Cb
// and Cr hold one sample per 2 x 2 block.
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

// -8 for a null src, planes, plane or steps; -6 when width or height < 2.
// 35 when width or height is odd: the last column or row is left untouched in
// every plane; else 0.
ImageStatus ConvertBgr24ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                 const int32_t steps[3], ImageSize size);
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);

// As above, but an odd last column or row gets its Y samples (only Y), and the
// result is 0 whatever the size.
ImageStatus ConvertRgb565ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);

// Every pixel to B, G, R. The source step is rounded down to an even number of
// bytes. -8 for a null pointer, -6 when width or height < 1, -14 when a step < 1.
ImageStatus ConvertRgb565ToBgr24(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                 int32_t dstStep, ImageSize size);

}  // namespace cv::imaging
