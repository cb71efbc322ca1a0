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

// A picture buffer of the screen's size and format that the screen can be
// read into without a copy (shared memory with the X server when it allows),
// rows top-down, `stride` bytes apart, all black when new. A frame made by a
// ScreenSource must be destroyed before it.
class CaptureFrame {
 public:
  // A frame in ordinary memory (nothing to share with a server).
  static std::unique_ptr<CaptureFrame> Allocate(int32_t width, int32_t height, int32_t bits_per_pixel);
  virtual ~CaptureFrame() = default;
  CaptureFrame(const CaptureFrame&) = delete;
  CaptureFrame& operator=(const CaptureFrame&) = delete;

  uint8_t* data() const { return data_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t stride() const { return stride_; }
  int32_t bits_per_pixel() const { return bits_per_pixel_; }
  ImageView view() const { return ImageView{data_, width_, height_, stride_, bits_per_pixel_}; }

 protected:
  CaptureFrame() = default;
  void Bind(uint8_t* data, int32_t width, int32_t height, int32_t stride, int32_t bits_per_pixel) {
    data_ = data, width_ = width, height_ = height, stride_ = stride, bits_per_pixel_ = bits_per_pixel;
  }

 private:
  uint8_t* data_ = nullptr;
  int32_t width_ = 0, height_ = 0, stride_ = 0, bits_per_pixel_ = 0;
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
  static Result<std::unique_ptr<ScreenSource>> Open(const std::string& display = {}, bool allow_shm = true);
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
  // A frame of width x height pixels of bits_per_pixel (16 or 32) that
  // GrabInto fills; in shared memory when Grab uses it and the format is the
  // screen's. EINVAL for an empty or oversized area or another depth.
  virtual Result<std::unique_ptr<CaptureFrame>> NewFrame(int32_t width, int32_t height, int32_t bits_per_pixel) = 0;
  // Reads the screen area at (x, y) of the frame's size into the frame, as
  // Grab would (outside the screen black), straight from the server when the
  // frame is shared. ENOTSUP when the frame's format is not the screen's (the
  // frame is left as it was), EIO when the server refused.
  virtual Status GrabInto(CaptureFrame& frame, int32_t x, int32_t y) = 0;
  // Whether Grab reads through shared memory.
  virtual bool UsesSharedMemory() const = 0;
  // The cursor image and the pointer position. EIO when it cannot be had.
  virtual Result<CursorImage> Cursor() = 0;
};

}  // namespace cv::platform
