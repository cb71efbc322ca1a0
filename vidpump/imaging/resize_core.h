#pragma once
// The general resize core behind Resize8uAC4 and Resize8uC3: every sample
// type (resize_types.h), three channel layouts and planar images. Built:
// every method (super-sampling in supersample.h).
#include <cstdint>

#include "vidpump/imaging/image_types.h"
#include "vidpump/imaging/resize_types.h"
#include "vidpump/imaging/row_functions.h"

namespace cv::imaging {

// Writes exactly the destination window [dstX0, dstX0 + W) x [dstY0, dstY0 + H)
// of dst (a destination coordinate d samples the source at d x step + origin).
// src is the whole source image; steps are in bytes. Interleaved pixels are
// pixelStride samples apart: ChannelCode 3 with a stride of 3 or 4, ChannelCode
// 4 with 4; ChannelCode 1 has one sample per pixel. With planar set, src and
// dst are arrays of plane pointers (three, four with ChannelCode 4), each plane
// one sample per pixel, all with the same steps. buffer: the caller's work
// buffer of GetResizeBufferSize bytes for the method and the window.
// Returns 0, or -22 (nothing written) for a method or sample type not built,
// -6 (nothing written) for a super-sampling footprint that misses the source.
ImageStatus ResizeCore(const RowFunctionTable& rowFunctions, const void* src, int32_t srcW,
                       int32_t srcH, int32_t srcStep, void* dst, int32_t dstStep, int32_t dstX0,
                       int32_t dstY0, int32_t W, int32_t H, double xStep, double yStep,
                       double xOrigin, double yOrigin, double area, int32_t method, void* buffer,
                       int32_t pixelStride, int32_t channelCode, int32_t dataType, int32_t planar);

}  // namespace cv::imaging
