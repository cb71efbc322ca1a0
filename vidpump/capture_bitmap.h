#pragma once
// The capture loop's bitmap and the drawing it needs: copy, a smoothing
// stretch, solid black bars and the cursor. Pixels are Bgra32 (32 bits) or
// little-endian Rgb565 (16 bits), rows top-down, no padding.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/screen_capture.h"

namespace cv::vidpump {

struct CaptureBitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits_per_pixel = 32;
  std::vector<uint8_t> pixels;

  // A new all-black bitmap.
  void Create(int32_t w, int32_t h, int32_t bpp);
  int32_t stride() const { return width * (bits_per_pixel / 8); }
  uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
};

// Copies the whole of `src` to (x, y), clipped to the bitmap. Nothing
// happens when the pixel formats differ.
void CopyToBitmap(const platform::ImageView& src, CaptureBitmap& dst, int32_t x, int32_t y);

// Scales all of `src` into the rectangle (x, y, width, height) of `dst`,
// clipped to the bitmap: area average when shrinking, linear when growing.
// Keeps its weight tables and row buffers between calls of the same sizes.
class Stretcher {
 public:
  Stretcher();
  ~Stretcher();
  void Stretch(const platform::ImageView& src, CaptureBitmap& dst, int32_t x, int32_t y, int32_t width,
               int32_t height);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

// Fills [left, right) x [top, bottom), clipped, with black.
void FillBlack(CaptureBitmap& dst, int32_t left, int32_t top, int32_t right, int32_t bottom);

// Blends the premultiplied ARGB cursor with its top-left corner at (x, y),
// clipped to the bitmap.
void DrawCursorImage(CaptureBitmap& dst, int64_t x, int64_t y, const platform::CursorImage& cursor);

}  // namespace cv::vidpump
