/*
 * Wraps memmove and memcpy for counted 4-byte and 2-byte elements. The checked routines test for
 * null pointers before the count, so a null pointer with a count of 0 reports the null pointer.
 * Only then is the count turned into a byte length. CopyBytesForward checks nothing and copies
 * only a positive byte count.
 */
#include "vidpump/imaging/element_copy.h"

#include <cstddef>
#include <cstring>

namespace cv::imaging {
namespace {

ImageStatus MoveElements(const void* src, void* dst, int32_t count, size_t size) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (count < 1) return kStatusSizeError;
  // memmove picks the copy direction that is safe for the overlap.
  if (src != dst) std::memmove(dst, src, static_cast<size_t>(count) * size);
  return kStatusOk;
}

}  // namespace

ImageStatus MoveElements32(const void* src, void* dst, int32_t count) {
  return MoveElements(src, dst, count, 4);
}

ImageStatus MoveElements16(const void* src, void* dst, int32_t count) {
  return MoveElements(src, dst, count, 2);
}

ImageStatus CopyElements32(const void* src, void* dst, int32_t count) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (count < 1) return kStatusSizeError;
  // A count of at least 1 is widened to size_t before it is scaled, e.g. 3 elements become 12
  // bytes.
  std::memcpy(dst, src, static_cast<size_t>(count) * 4);
  return kStatusOk;
}

void* CopyBytesForward(const void* src, void* dst, int32_t bytes) {
  if (bytes > 0) std::memcpy(dst, src, static_cast<size_t>(bytes));
  return dst;
}

}  // namespace cv::imaging
