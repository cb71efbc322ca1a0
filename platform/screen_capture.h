#pragma once
// Pixels of the X screen and the pointer's cursor (Xlib with MIT-SHM,
// XGetImage when shared memory is not available; XFixes for the cursor).
// One ScreenSource owns one X connection: use it from one thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace cv::platform {

// A picture in memory, rows top-down. bits_per_pixel 32: B, G, R, X bytes
// (Bgra32, the fourth byte undefined); 16: little-endian RGB 5-6-5.
struct ImageView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes from one row to the next
  int32_t bits_per_pixel = 0;
};

// The cursor as shown now: premultiplied ARGB pixels (alpha in the top byte),
// width x height, hot spot inside; x, y the pointer position on the screen.
struct CursorImage {
  int32_t x = 0, y = 0;
  int32_t xhot = 0, yhot = 0;
  int32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
};

class ScreenSource {
 public:
  // Opens `display` ($DISPLAY when empty). ENODEV when it cannot be opened.
  // allow_shm = false always takes the XGetImage path.
  static Result<std::unique_ptr<ScreenSource>> Open(const std::string& display = {},
                                                    bool allow_shm = true);
  virtual ~ScreenSource() = default;

  // Bits per pixel of the screen's pixel format: 32 or 16; 0 for a format
  // this layer does not convert (other depths, other channel masks).
  virtual int BitsPerPixel() = 0;
  // The screen size now (it follows mode changes).
  virtual Result<std::pair<int32_t, int32_t>> ScreenSize() = 0;
  // Copies the screen area at (x, y) of width x height. Parts of the area
  // outside the screen are black. The view stays valid until the next Grab
  // or the end of this object. ENOTSUP for an unsupported pixel format,
  // EINVAL for an empty or oversized area, EIO when the server refused.
  virtual Result<ImageView> Grab(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  // Whether Grab reads through shared memory.
  virtual bool UsesSharedMemory() const = 0;
  // The cursor image and the pointer position. EIO when it cannot be had.
  virtual Result<CursorImage> Cursor() = 0;
};

}  // namespace cv::platform
