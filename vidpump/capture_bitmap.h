#pragma once
// The capture loop's bitmap and the drawing it needs: copy, a smoothing
// stretch, solid black bars and the cursor. Pixels are Bgra32 (32 bits) or
// little-endian Rgb565 (16 bits), rows top-down, no padding.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/screen_capture.h"

namespace cv::vidpump {

// Either its own pixels (Create) or a view of a capture frame's (Attach).
struct CaptureBitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits_per_pixel = 32;
  std::vector<uint8_t> pixels;  // own storage, empty when attached
  uint8_t* bits = nullptr;      // the first row

  // A new all-black bitmap of its own.
  void Create(int32_t w, int32_t h, int32_t bpp);
  // Draws into the frame's rows from now on (rows must be packed).
  void Attach(platform::CaptureFrame& frame);
  int32_t stride() const { return width * (bits_per_pixel / 8); }
  uint8_t* row(int32_t y) { return bits + static_cast<size_t>(y) * stride(); }
};

// Runs a job over rows [0, rows) cut into bands, on the caller and a small
// pool of helper threads of the splitter's own (started at first use): each
// takes the next band not yet taken until none is left, so a helper that the
// scheduler keeps waiting on a busy machine holds nothing up (the caller and
// the others take its share). Band starts fall on multiples of `align`;
// small jobs run whole on the caller.
class RowSplitter {
 public:
  static constexpr int kMaxBands = 16;
  static constexpr int kMaxThreads = 4;
  // `threads` (the caller included) 0: one per processor, at most kMaxThreads.
  explicit RowSplitter(int threads = 0);
  ~RowSplitter();
  // How many bands a job of `rows` rows is cut into.
  int BandsFor(int32_t rows, int32_t align) const;
  // The first row of band `index` of `bands` (index == bands gives rows).
  static int32_t BandStart(int32_t rows, int32_t align, int bands, int index);
  // `job` gets the band's index, first row and row count, once for each
  // band, on any of the threads; `beside`, when given, runs on the caller
  // first, while the helpers start. Returns when every band is done.
  void Run(int32_t rows, int32_t align, const std::function<void(int band, int32_t first, int32_t count)>& job,
           const std::function<void()>& beside = {});

 private:
  struct Batch;
  class Helper;
  int threads_;
  std::vector<std::unique_ptr<Helper>> helpers_;
};

// Scales all of `src` into the rectangle (x, y, width, height) of `dst`,
// clipped to the bitmap. 32-bit pictures shrunk to no less than half or
// grown go through the image primitives' linear resize (SIMD; at half it is
// the 2 x 2 average, above it every source pixel still counts); byte 3 of
// those pixels is left as it was. Smaller shrinks and 16-bit pictures take
// an area average (linear when growing). Keeps its tables and buffers between
// calls of the same sizes. The linear resize runs in bands of rows on
// `splitter` (its own when none is given).
class Stretcher {
 public:
  explicit Stretcher(RowSplitter* splitter = nullptr);
  ~Stretcher();
  // `beside`, when given, runs once on the caller's thread during the
  // stretch (while the helper resizes its band), before the caller's band.
  void Stretch(const platform::ImageView& src, CaptureBitmap& dst, int32_t x, int32_t y, int32_t width, int32_t height,
               const std::function<void()>& beside = {});

 private:
  // The linear resize's part; false when it does not apply (nothing written,
  // `beside` not run).
  bool StretchLinear(const platform::ImageView& src, CaptureBitmap& dst, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     const std::function<void()>& beside);
  struct Work;
  std::unique_ptr<Work> work_;
};

// Fills [left, right) x [top, bottom), clipped, with black.
void FillBlack(CaptureBitmap& dst, int32_t left, int32_t top, int32_t right, int32_t bottom);

// Blends the premultiplied ARGB cursor with its top-left corner at (x, y),
// clipped to the bitmap.
void DrawCursorImage(CaptureBitmap& dst, int64_t x, int64_t y, const platform::CursorImage& cursor);

}  // namespace cv::vidpump
