#pragma once
// Test helper: puts solid-colour rectangles on an X display (override-
// redirect windows, so no window manager moves them), to give screen
// capture a known picture. Each painter has its own display connection.
#include <cstdint>
#include <memory>
#include <string>

namespace cv::test {

class ScreenPainter {
 public:
  // Connects to `display` (":N"); ok() tells whether it worked.
  explicit ScreenPainter(const std::string& display);
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;
  bool ok() const;

  // Shows a rectangle of colour 0xRRGGBB at (x, y) in root coordinates, on
  // top of earlier ones, and waits until the server has drawn it.
  bool Fill(int x, int y, int width, int height, uint32_t rgb);
  // Removes every rectangle of this painter.
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::test
