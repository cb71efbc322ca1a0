#pragma once
// Implementations behind the dispatched resize entries.
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

namespace generic {
ImageStatus Resize8uAC4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                        uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                        double yFactor, double xShift, double yShift, int32_t interpolation,
                        uint8_t* buffer);
ImageStatus Resize8uC3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                       uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                       double yFactor, double xShift, double yShift, int32_t interpolation,
                       uint8_t* buffer);
ImageStatus GetResizeBufferSize(ImageRect srcRoi, ImageRect dstRoi, int32_t channels,
                                int32_t interpolation, int32_t* size);
}  // namespace generic

// The same entries with the SIMD row kernels.
namespace simd {
ImageStatus Resize8uAC4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                        uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                        double yFactor, double xShift, double yShift, int32_t interpolation,
                        uint8_t* buffer);
ImageStatus Resize8uC3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                       uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                       double yFactor, double xShift, double yShift, int32_t interpolation,
                       uint8_t* buffer);
}  // namespace simd

}  // namespace cv::imaging
