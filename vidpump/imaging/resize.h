#pragma once
// Resize of 8-bit images with 4 and 3 bytes per pixel, and the size of the
// work buffer it needs. A source point (sx, sy) lands at destination
// (xFactor * sx + xShift, yFactor * sy + yShift); a factor above 1 enlarges.
// Coordinates are those of the whole images.
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

// InterpolationCode: the low 30 bits are the method, bits 31 and 30 edge flags.
using InterpolationCode = int32_t;
inline constexpr InterpolationCode kInterpolationNearest = 1;
inline constexpr InterpolationCode kInterpolationLinear = 2;
inline constexpr InterpolationCode kInterpolationCubic = 4;  // Lagrange
inline constexpr InterpolationCode kInterpolationCubicBSpline = 5;
inline constexpr InterpolationCode kInterpolationCatmullRom = 6;
inline constexpr InterpolationCode kInterpolationCubicB05C03 = 7;
inline constexpr InterpolationCode kInterpolationSuperSample = 8;  // reduction only
inline constexpr InterpolationCode kInterpolationLanczos = 16;
inline constexpr InterpolationCode RESIZE_EDGE_BLEND = static_cast<int32_t>(0x80000000u);
inline constexpr InterpolationCode RESIZE_EDGE_FADE = 0x40000000;
inline constexpr InterpolationCode kInterpolationMethodMask = 0x3FFFFFFF;

// What CheckResizeArgs derives from the arguments, in this order.
struct ResizeSetup {
  int32_t dstX0, dstY0, dstWidth, dstHeight;      // destination window, written exactly
  double xStep, yStep;                            // 1 / factor
  double xOrigin, yOrigin;                        // -shift / factor
  double area;                                    // xFactor * yFactor for method 8, else 0
  double mappedX0, mappedX1, mappedY0, mappedY1;  // mapped source extent, clipped
  int32_t method;                                 // after the small-source substitutions
  uint32_t edgeBlend, edgeFade;                   // the code's flag bits
};

// Validates the arguments and maps the rectangles; steps are not checked.
// -8 null pointer; -6 bad size or rectangle; -23 factor not positive, or a
// factor or shift that is not a finite number (or whose inverse is not);
// -22 bad code; 29 srcRoi origin outside the source; 1 empty window.
ImageStatus CheckResizeArgs(const void* src, ImageSize srcSize, ImageRect srcRoi, const void* dst,
                            ImageRect dstRoi, double xFactor, double yFactor, double xShift,
                            double yShift, int32_t interpolation, const void* buffer,
                            ResizeSetup* out);

// Resizes pixels of 4 bytes: bytes 0 to 2 are resized, byte 3 of every
// destination pixel keeps its value. srcRoi limits which part of the
// destination is written; taps near its edges may read the rest of the source.
// buffer: at least GetResizeBufferSize bytes for the same rectangles, 4
// channels and code. Any nonzero status leaves the destination untouched.
// Every code is built, edge flags included. Super-sampling (8) returns -6
// when the window's footprint needs more work row than the buffer sized from
// srcRoi holds (a narrow srcRoi or a shift).
ImageStatus Resize8uAC4(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                        uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                        double yFactor, double xShift, double yShift, int32_t interpolation,
                        uint8_t* buffer);

// The same for pixels of 3 bytes, all resized.
ImageStatus Resize8uC3(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi,
                       uint8_t* dst, int32_t dstStep, ImageRect dstRoi, double xFactor,
                       double yFactor, double xShift, double yShift, int32_t interpolation,
                       uint8_t* buffer);

// Bytes of work buffer for resizes with these rectangles, channel count (1, 3
// or 4) and code. -8 null size; -6 bad rectangle, or a size beyond int32;
// -53 bad channels; -22 bad code. *size is written only on success.
ImageStatus GetResizeBufferSize(ImageRect srcRoi, ImageRect dstRoi, int32_t channels,
                                int32_t interpolation, int32_t* size);

}  // namespace cv::imaging
