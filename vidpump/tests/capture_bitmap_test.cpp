/*
 * Tests for the capture path's picture helpers and the arithmetic around them. Each test builds a
 * source picture in memory with Picture, runs one helper on a CaptureBitmap or a VidpumpState, and
 * reads the result back pixel by pixel through Bgr or Px16. The stretch tests compare against
 * exact colours, averaging bounds or a single Resize8uAC4 of the same window. The fit, pacing and
 * cursor tests trace worked numbers through FitToClient, OffsetsOfFit, FillLetterboxBars,
 * PaceSchedule and CursorPosition.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vidpump/capture_bitmap.h"
#include "vidpump/capture_loop.h"
#include "vidpump/imaging/resize.h"

namespace cv::vidpump {
namespace {

// Reads a 32-bit pixel with a row stride of exactly width * 4. The bytes are stored blue, green,
// red, so the result is 0xRRGGBB and byte 3 is ignored. For example, bytes 00 80 FF give 0xFF8000.
uint32_t Bgr(const CaptureBitmap& b, int x, int y) {
  const uint8_t* p = b.pixels.data() + (static_cast<size_t>(y) * b.width + x) * 4;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// The raw 16-bit pixel with a stride of width * 2. It is copied with memcpy so the read has no
// alignment requirement.
uint16_t Px16(const CaptureBitmap& b, int x, int y) {
  uint16_t v;
  std::memcpy(&v, b.pixels.data() + (static_cast<size_t>(y) * b.width + x) * 2, 2);
  return v;
}

// A 32-bit source picture of one colour, with an optional second colour in
// the left half.
struct Picture {
  std::vector<uint8_t> bytes;
  platform::ImageView view;
  // Any bpp other than 32 is packed as 16-bit 565. The view's stride has no padding, which matches
  // Bgr and Px16.
  Picture(int w, int h, uint32_t rgb, int bpp = 32) {
    const int bpp_bytes = bpp / 8;
    bytes.resize(static_cast<size_t>(w) * h * bpp_bytes);
    for (int i = 0; i < w * h; ++i) Put(i, rgb, bpp);
    view = {bytes.data(), w, h, w * bpp_bytes, bpp};
  }
  void Put(int i, uint32_t rgb, int bpp) {
    if (bpp == 32) {
      bytes[4 * i] = rgb & 0xFF;
      bytes[4 * i + 1] = (rgb >> 8) & 0xFF;
      bytes[4 * i + 2] = (rgb >> 16) & 0xFF;
      bytes[4 * i + 3] = 0;
    } else {
      // Keeps the top 5 bits of red, 6 of green and 5 of blue. For 0xFF8000 this gives 0xF800 |
      // 0x20 << 5 | 0 = 0xFC00, the value the 16-bit solid case expects.
      const uint16_t v =
          static_cast<uint16_t>(((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 | ((rgb >> 3) & 0x1F));
      std::memcpy(&bytes[2 * i], &v, 2);
    }
  }
};

TEST(StretcherTest, SolidColourStaysExactAtEverySize) {
  struct Case {
    int sw, sh, dw, dh, bpp;
  };
  for (const Case c : {Case{1920, 1080, 1024, 576, 32}, Case{1280, 1024, 960, 768, 32}, Case{640, 480, 1000, 750, 32},
                       Case{7, 5, 3, 2, 32}, Case{1920, 1080, 1024, 576, 16}, Case{100, 100, 333, 333, 16}}) {
    Picture src(c.sw, c.sh, 0xFF8000, c.bpp);
    CaptureBitmap dst;
    dst.Create(c.dw, c.dh, c.bpp);
    Stretcher stretcher;
    stretcher.Stretch(src.view, dst, 0, 0, c.dw, c.dh);
    // Steps by max(1, size / 7), so large targets are sampled on about a 7x7 grid while tiny ones
    // such as 3x2 are checked at every pixel.
    for (int y = 0; y < c.dh; y += std::max(1, c.dh / 7)) {
      for (int x = 0; x < c.dw; x += std::max(1, c.dw / 7)) {
        if (c.bpp == 32) {
          ASSERT_EQ(Bgr(dst, x, y), 0xFF8000u) << c.sw << "x" << c.sh << " -> " << x << "," << y;
        } else {
          ASSERT_EQ(Px16(dst, x, y), 0xFC00u) << c.sw << "x" << c.sh << " -> " << x << "," << y;
        }
      }
    }
  }
}

// 8x4 to 4x2: each output pixel covers one black and one white column. The mean is 127.5, so
// either rounding, 127 or 128, passes.
TEST(StretcherTest, HalvingAveragesEachTwoByTwoBlock) {
  // Columns alternate black and white: every output pixel is mid grey.
  Picture src(8, 4, 0x000000);
  for (int y = 0; y < 4; ++y)
    for (int x = 1; x < 8; x += 2) src.Put(y * 8 + x, 0xFFFFFF, 32);
  CaptureBitmap dst;
  dst.Create(4, 2, 32);
  Stretcher stretcher;
  stretcher.Stretch(src.view, dst, 0, 0, 4, 2);
  for (int x = 0; x < 4; ++x) {
    // Only the blue byte is read, since grey has equal channels.
    const uint32_t v = Bgr(dst, x, 1) & 0xFF;
    EXPECT_GE(v, 127u);
    EXPECT_LE(v, 128u);
  }
}

// A one-pixel checkerboard shrunk: at 1.5 (the linear resize) every pixel
// is a mix of black and white, none a copy of one source pixel; at 4 (the
// area average) every pixel is the board's mean.
TEST(StretcherTest, ShrinkingSmoothsAtEveryFactor) {
  struct Case {
    int sw, dw;
    uint32_t low, high;
  };
  // The factors are 48 to 32 = 1.5, 64 to 16 = 4, and 40 to 20 = 2. The 2x case must also land on
  // the board's mean of 127 or 128, while 1.5 only has to stay strictly between black and white.
  for (const Case c : {Case{48, 32, 40, 215}, Case{64, 16, 127, 128}, Case{40, 20, 127, 128}}) {
    Picture src(c.sw, c.sw, 0x000000);
    // Starting x at y & 1 shifts the white pixels by one on each row, which gives a one-pixel
    // checkerboard.
    for (int y = 0; y < c.sw; ++y)
      for (int x = (y & 1); x < c.sw; x += 2) src.Put(y * c.sw + x, 0xFFFFFF, 32);
    CaptureBitmap dst;
    dst.Create(c.dw, c.dw, 32);
    Stretcher stretcher;
    stretcher.Stretch(src.view, dst, 0, 0, c.dw, c.dw);
    // The outer row and column are skipped; only interior pixels are checked.
    for (int y = 1; y + 1 < c.dw; ++y) {
      for (int x = 1; x + 1 < c.dw; ++x) {
        const uint32_t v = Bgr(dst, x, y) & 0xFF;
        ASSERT_GE(v, c.low) << c.sw << " -> " << c.dw << " at " << x << "," << y;
        ASSERT_LE(v, c.high) << c.sw << " -> " << c.dw << " at " << x << "," << y;
      }
    }
  }
}

// The window is resized in bands shared by the caller and the helpers:
// together they write exactly what one resize of the whole window writes,
// byte 3 left alone, however many threads take part.
TEST(StretcherTest, BandsTogetherEqualOneLinearResize) {
  struct Case {
    int sw, sh, cw, ch, x, y, w, h;
  };
  // A fixed-seed linear congruential generator, so every run resizes the same noisy source.
  uint32_t seed = 5;
  for (const Case c : {Case{1920, 1080, 1280, 720, 0, 0, 1280, 720}, Case{1280, 1024, 1024, 768, 32, 0, 960, 768},
                       Case{1920, 1080, 1024, 768, 0, 96, 1024, 576}, Case{800, 601, 700, 500, 3, 7, 600, 450}}) {
    Picture src(c.sw, c.sh, 0);
    for (auto& b : src.bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    CaptureBitmap banded;
    banded.Create(c.cw, c.ch, 32);
    // The 0x5A fill marks bytes the stretch must not write: everything outside the window, and
    // byte 3. Comparing whole buffers therefore checks those bytes too.
    std::fill(banded.pixels.begin(), banded.pixels.end(), 0x5A);
    std::vector<uint8_t> whole = banded.pixels;
    const std::vector<uint8_t> untouched = banded.pixels;
    int32_t size = 0;
    const imaging::ImageRect src_rect{0, 0, c.sw, c.sh}, dst_rect{0, 0, c.w, c.h};
    // The reference is one Resize8uAC4 of the whole source into the window at (x, y), with factors
    // w / sw and h / sh. For example, 1280 / 1920 gives 0.667 in the first case.
    ASSERT_EQ(imaging::GetResizeBufferSize(src_rect, dst_rect, 4, imaging::kInterpolationLinear, &size), 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    ASSERT_EQ(imaging::Resize8uAC4(src.bytes.data(), {c.sw, c.sh}, 4 * c.sw, src_rect,
                                   whole.data() + (static_cast<size_t>(c.y) * c.cw + c.x) * 4, 4 * c.cw, dst_rect,
                                   static_cast<double>(c.w) / c.sw, static_cast<double>(c.h) / c.sh, 0, 0,
                                   imaging::kInterpolationLinear, buffer.data()),
              0);
    // Runs up to one thread more than RowSplitter::kMaxThreads, so a request above the limit is
    // tested as well.
    for (int threads = 1; threads <= RowSplitter::kMaxThreads + 1; ++threads) {
      RowSplitter splitter(threads);
      Stretcher stretcher(&splitter);
      // Resetting before each thread count keeps the previous count's output from hiding a band
      // that was never written.
      std::copy(untouched.begin(), untouched.end(), banded.pixels.begin());
      stretcher.Stretch(src.view, banded, c.x, c.y, c.w, c.h);
      EXPECT_TRUE(banded.pixels == whole)
          << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << ", " << threads << " threads";
    }
  }
}

TEST(StretcherTest, WritesOnlyTheTargetRectangleClippedToTheBitmap) {
  Picture src(64, 64, 0x00FF00);
  CaptureBitmap dst;
  dst.Create(100, 50, 32);
  Stretcher stretcher;
  // The target spans columns 80 to 119 on a 100-wide bitmap, so only columns 80 to 99 and rows 10
  // to 29 may change. The zero checks rely on Create leaving pixels at 0.
  stretcher.Stretch(src.view, dst, 80, 10, 40, 20);  // runs past the right edge
  EXPECT_EQ(Bgr(dst, 79, 15), 0u);
  EXPECT_EQ(Bgr(dst, 80, 15), 0x00FF00u);
  EXPECT_EQ(Bgr(dst, 99, 29), 0x00FF00u);
  EXPECT_EQ(Bgr(dst, 99, 30), 0u);
  EXPECT_EQ(Bgr(dst, 85, 9), 0u);
}

TEST(DrawCursorImageTest, BlendsPremultipliedPixelsAndClips) {
  platform::CursorImage cursor;
  cursor.width = 3;
  cursor.height = 1;
  // Opaque red, transparent, half-covering black (premultiplied).
  cursor.argb = {0xFFFF0000u, 0x00000000u, 0x80000000u};
  for (int bpp : {32, 16}) {
    CaptureBitmap dst;
    dst.Create(4, 2, bpp);
    Picture white(4, 2, 0xFFFFFF, bpp);
    std::copy(white.bytes.begin(), white.bytes.end(), dst.pixels.begin());
    DrawCursorImage(dst, 1, 1, cursor);
    if (bpp == 32) {
      EXPECT_EQ(Bgr(dst, 1, 1), 0xFF0000u);
      EXPECT_EQ(Bgr(dst, 2, 1), 0xFFFFFFu);
      EXPECT_EQ(Bgr(dst, 3, 1), 0x7F7F7Fu);
      EXPECT_EQ(Bgr(dst, 1, 0), 0xFFFFFFu);
    } else {
      EXPECT_EQ(Px16(dst, 1, 1), 0xF800u);
      EXPECT_EQ(Px16(dst, 2, 1), 0xFFFFu);
      // The same 0x7F grey packed to 565, with the low bits of each channel dropped.
      EXPECT_EQ(Px16(dst, 3, 1), static_cast<uint16_t>((0x7F >> 3) << 11 | (0x7F >> 2) << 5 | (0x7F >> 3)));
    }
    // Far outside in every direction: nothing drawn, nothing touched.
    const auto before = dst.pixels;
    DrawCursorImage(dst, -3, 0, cursor);
    DrawCursorImage(dst, 0, -1, cursor);
    // Positions at the int32 limits, where position plus size cannot be represented, must also
    // draw nothing.
    DrawCursorImage(dst, INT32_MAX, INT32_MAX, cursor);
    DrawCursorImage(dst, INT32_MIN, 0, cursor);
    EXPECT_EQ(dst.pixels, before);
  }
}

class FitTest : public ::testing::Test {
 protected:
  VidpumpState state_;
};

TEST_F(FitTest, KeepsAspectAndCentres) {
  struct Case {
    int cw, ch, sw, sh, fit_w, fit_h, ox, oy;
  };
  // 1280x1024 into 1024x768 is limited by height: 1280 * 768 / 1024 = 960, and (1024 - 960) / 2 =
  // 32. 1920x1080 is limited by width: 576 rows, with (768 - 576) / 2 = 96.
  const Case cases[] = {
      {1024, 768, 1024, 768, 1024, 768, 0, 0},   {1024, 768, 1280, 1024, 960, 768, 32, 0},
      {1024, 768, 1920, 1080, 1024, 576, 0, 96}, {1920, 1080, 1024, 768, 1440, 1080, 240, 0},
      {1024, 768, 0, 0, 1024, 768, 0, 0},  // no monitor: the frame itself
  };
  for (const Case& c : cases) {
    state_.ClientWidth = c.cw;
    state_.ClientHeight = c.ch;
    const FitOffsets off = FitToClient(state_, c.sw, c.sh);
    EXPECT_EQ(SizeWidth(state_.FitSize), c.fit_w) << c.sw << "x" << c.sh;
    EXPECT_EQ(SizeHeight(state_.FitSize), c.fit_h) << c.sw << "x" << c.sh;
    EXPECT_EQ(off.OffsetX, c.ox);
    EXPECT_EQ(off.OffsetY, c.oy);
    // ControlThread derives the same offsets from FitSize alone.
    const FitOffsets derived = OffsetsOfFit(state_.FitSize, c.cw, c.ch);
    EXPECT_EQ(derived.OffsetX, c.ox);
    EXPECT_EQ(derived.OffsetY, c.oy);
  }
}

TEST_F(FitTest, LetterboxBarsCoverEverythingOutsideThePicture) {
  // 1023 wide client, 960 wide picture: 31 on the left, 32 on the right.
  state_.ClientWidth = 1023;
  state_.ClientHeight = 768;
  const FitOffsets off = FitToClient(state_, 1280, 1024);
  // The picture spans columns 31 to 990, so 991 is the first column of the right bar.
  ASSERT_EQ(off.OffsetX, 31);
  ASSERT_EQ(SizeWidth(state_.FitSize), 960);
  CaptureBitmap bitmap;
  bitmap.Create(1023, 768, 32);
  std::fill(bitmap.pixels.begin(), bitmap.pixels.end(), 0xFF);
  FillLetterboxBars(state_, bitmap, off.OffsetX, off.OffsetY);
  EXPECT_EQ(Bgr(bitmap, 30, 100), 0u);
  EXPECT_EQ(Bgr(bitmap, 31, 100), 0xFFFFFFu);
  EXPECT_EQ(Bgr(bitmap, 990, 100), 0xFFFFFFu);
  EXPECT_EQ(Bgr(bitmap, 991, 100), 0u);
  EXPECT_EQ(Bgr(bitmap, 1022, 767), 0u);

  // Bars above and below.
  state_.ClientWidth = 1024;
  // ClientHeight is still 768, so 1920x1080 fits as 1024x576 at row 96, covering rows 96 to 671.
  const FitOffsets wide = FitToClient(state_, 1920, 1080);
  CaptureBitmap b2;
  b2.Create(1024, 768, 16);
  std::fill(b2.pixels.begin(), b2.pixels.end(), 0xFF);
  FillLetterboxBars(state_, b2, wide.OffsetX, wide.OffsetY);
  EXPECT_EQ(Px16(b2, 500, 95), 0u);
  EXPECT_EQ(Px16(b2, 500, 96), 0xFFFFu);
  EXPECT_EQ(Px16(b2, 500, 671), 0xFFFFu);
  EXPECT_EQ(Px16(b2, 500, 672), 0u);
}

TEST(PaceScheduleTest, SleepsTheRestOfThePeriodAndRestartsAfterALateFrame) {
  struct Step {
    uint16_t frame_rate, schedule, now, sleep, next_schedule;
  };
  // The period is 1000 / frame_rate in integer milliseconds, and the sleep is the next slot minus
  // now. For example, 0 + 66 - 10 = 56. In the wrap case the slot is 990 + 33 = 1023, which is
  // stored as 23, and the sleep is 1023 - 995 = 28.
  const Step steps[] = {
      {15, 0, 10, 56, 66},      // period 66
      {30, 0, 10, 23, 33},      // period 33
      {15, 0, 70, 0, 70},       // late: no sleep, schedule restarts at now
      {30, 990, 995, 28, 23},   // the schedule wraps past 1000
      {15, 960, 5, 0, 5},       // the second rolled over: not delayed
      {2, 100, 100, 500, 600},  // the slowest rate
  };
  for (const Step& s : steps) {
    uint16_t schedule = s.schedule;
    EXPECT_EQ(PaceSchedule(schedule, s.frame_rate, s.now), s.sleep) << s.frame_rate << " " << s.now;
    EXPECT_EQ(schedule, s.next_schedule);
  }
}

TEST(CursorPositionTest, ScalesIntoThePictureAndDropsCursorsLeftOfTheMonitor) {
  const MonitorRect monitor{1280, 0, 2560, 1024, 1280, 1024};
  const uint32_t fit = PackSize(960, 768);
  const FitOffsets off{32, 0};
  // Middle of the monitor, hot spot (4, 4).
  CursorSpot spot = CursorPosition(1920, 512, 4, 4, monitor, fit, 1280, 1024, off);
  EXPECT_EQ(spot.x, 640 * 960 / 1280 + 32 - 4);
  EXPECT_EQ(spot.y, 512 * 768 / 1024 - 4);
  // On the monitor to the left: unsigned arithmetic puts it far away.
  spot = CursorPosition(100, 512, 0, 0, monitor, fit, 1280, 1024, off);
  EXPECT_TRUE(spot.x > 1024 || spot.x < -64) << spot.x;
  // With a source size of 0x0, the test expects x to be INT32_MAX.
  spot = CursorPosition(1300, 0, 0, 0, monitor, fit, 0, 0, off);
  EXPECT_EQ(spot.x, INT32_MAX);
}

}  // namespace
}  // namespace cv::vidpump
