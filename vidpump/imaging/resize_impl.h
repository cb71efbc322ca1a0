#pragma once
// Implementations behind the dispatched resize entries.
#include <cstdint>

#include "vidpump/imaging/image_types.h"
#include "vidpump/imaging/resize_core.h"

namespace cv::imaging {

// Resize8uAC4 (pixelSize 4) and Resize8uC3 (pixelSize 3) with the given row functions.
ImageStatus ResizeEntry(const RowFunctionTable& rowFunctions, int32_t pixelSize, const uint8_t* src,
                        ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, uint8_t* dst,
                        int32_t dstStep, ImageRect dstRoi, double xFactor, double yFactor,
                        double xShift, double yShift, int32_t interpolation, uint8_t* buffer);

// One dispatch table entry: ResizeEntry bound to a row function table and a pixel size.
template <const RowFunctionTable& kRowFunctions, int32_t kPixelSize>
ImageStatus ResizeWith(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                       uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                       double yFactor, double xShift, double yShift, int32_t interpolation,
                       uint8_t* buffer) {
  return ResizeEntry(kRowFunctions, kPixelSize, src, srcSize, srcStep, srcRoi, dst, dstStep, dstRoi,
                     xFactor, yFactor, xShift, yShift, interpolation, buffer);
}

namespace generic {
ImageStatus GetResizeBufferSize(ImageRect srcRoi, ImageRect dstRoi, int32_t channels,
                                int32_t interpolation, int32_t* size);
}  // namespace generic

}  // namespace cv::imaging
