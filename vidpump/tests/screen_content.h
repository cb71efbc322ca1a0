#pragma once
// Screen-like test pictures: a flat desktop, a few windows with title bars
// and lines of "text" (a fixed pixel pattern), a text line that grows by a
// few characters per frame and a moving pointer. What changes between frames
// is small, as on a real desktop.
#include <cstdint>
#include <vector>

namespace cv::vidpump::testing {

// One BGRA picture (4 bytes a pixel, rows packed) of frame number `frame`.
inline void PaintScreen(std::vector<uint8_t>& bgra, int width, int height, int frame, bool scroll = false) {
  bgra.resize(static_cast<size_t>(width) * height * 4);
  auto put = [&](int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = rgb & 0xFF;
    p[1] = (rgb >> 8) & 0xFF;
    p[2] = (rgb >> 16) & 0xFF;
    p[3] = 0;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) put(x, y, 0x3A6EA5);
  for (int win = 0; win < 3; ++win) {
    const int x0 = 40 + win * width / 4, y0 = 30 + win * height / 6;
    const int ww = width / 2, hh = height / 2;
    for (int y = y0; y < y0 + hh; ++y)
      for (int x = x0; x < x0 + ww; ++x) put(x, y, y < y0 + 22 ? 0x2B2B2B : 0xF4F4F4);
    if (scroll && win == 1) {
      for (int row = 0; 30 + row < hh; ++row) {
        const int doc = row + frame * 3;  // row of the document shown here
        if (doc % 16 >= 10) continue;
        const int len = (doc / 16 * 7919) % (ww - 20);
        for (int x = 0; x < len; ++x) {
          const int px = x0 + 10 + x;
          if ((((px * 2654435761u) ^ (doc * 40503u)) >> 13 & 3) == 0) put(px, y0 + 30 + row, 0x101010);
        }
      }
      continue;
    }
    for (int line = 0; 30 + line * 16 + 10 < hh; ++line) {
      int len = (line * 7919 + win * 104729) % (ww - 20);
      // The last window's current line is being typed.
      const int typing = (frame / 40) % ((hh - 40) / 16);
      if (win == 2 && line == typing) len = len < frame % 40 * 8 ? len : frame % 40 * 8;
      if (win == 2 && line > typing) len = 0;
      for (int x = 0; x < len; ++x)
        for (int y = 0; y < 10; ++y) {
          const int px = x0 + 10 + x, py = y0 + 30 + line * 16 + y;
          if ((((px * 2654435761u) ^ (py * 40503u)) >> 13 & 3) == 0) put(px, py, 0x101010);
        }
    }
  }
  const int cx = (frame * 7) % (width - 16), cy = (frame * 3) % (height - 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x <= y && x < 12; ++x) put(cx + x, cy + y, x == 0 || x == y ? 0xFFFFFF : 0);
}

}  // namespace cv::vidpump::testing
