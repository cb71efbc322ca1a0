#pragma once
// Small copy routines of the resize: the overlap-safe moves shift the linear
// weight tables in place.
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

// Copy count 4-byte (2-byte) elements; the regions may overlap.
// -8 for a null pointer, -6 when count < 1 (nothing copied).
ImageStatus MoveElements32(const void* src, void* dst, int32_t count);
ImageStatus MoveElements16(const void* src, void* dst, int32_t count);

// Copy count 4-byte elements; the regions must not overlap. Same statuses.
ImageStatus CopyElements32(const void* src, void* dst, int32_t count);

// Copies bytes forward; checks nothing. Returns dst.
void* CopyBytesForward(const void* src, void* dst, int32_t bytes);

}  // namespace cv::imaging
