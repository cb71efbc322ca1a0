#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/display_modes.h"
#include "platform/screen_capture.h"
#include "tests/support/x11_test_tools.h"
#include "tests/support/screen_paint/screen_paint.h"
#include "tests/support/xvfb_server.h"
#include "vidpump/capture_loop.h"
#include "vidpump/imaging/color_convert.h"

namespace cv::vidpump {
namespace {

constexpr uint32_t kCyan = 0x00FFFF;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;

// The capture loop on a private Xvfb, with the test playing
// StreamH264Thread's side of the hand-off.
class CaptureLoopTest : public ::testing::Test {
 protected:
  void Start(int screen_w, int screen_h, int depth, int client_w, int client_h) {
    xvfb_ =
        std::make_unique<test::XvfbServer>(test::XvfbOptions{.width = screen_w, .height = screen_h, .depth = depth});
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
    painter_ = std::make_unique<test::ScreenPainter>(xvfb_->display());
    ASSERT_TRUE(painter_->ok());
    auto screen = platform::ScreenSource::Open(xvfb_->display());
    auto display = platform::DisplayConfig::Open(xvfb_->display());
    ASSERT_TRUE(screen && display);
    screen_ = std::move(*screen);
    display_ = std::move(*display);
    state_.ClientWidth = client_w;
    state_.ClientHeight = client_h;
    state_.ColorDepth = depth == 16 ? 16 : 32;
    state_.BenchmarkMode = true;  // unpaced
    state_.BenchmarkSeconds = 1000;
    state_.Monitors.Enumerate(*display_);
  }

  // One picture through the hand-off.
  void CaptureOne(CaptureLoop& loop) {
    ASSERT_TRUE(state_.BufferFreeEvent.IsSet());
    ASSERT_TRUE(loop.Iterate());
    ASSERT_TRUE(state_.FrameReadyEvent.WaitFor(0));
    ASSERT_FALSE(state_.BufferFreeEvent.IsSet());
    state_.FrameReadyEvent.Reset();
    const uint8_t* picture = state_.CaptureBuffer.load();
    ASSERT_NE(picture, nullptr);
    picture_.assign(
        picture, picture + static_cast<size_t>(state_.ClientWidth) * state_.ClientHeight * (state_.CaptureDepth / 8));
    state_.BufferFreeEvent.Set();
  }

  uint32_t Pixel(int x, int y) const {
    const int cw = state_.ClientWidth;
    if (state_.CaptureDepth == 16) {
      uint16_t v;
      std::memcpy(&v, picture_.data() + (static_cast<size_t>(y) * cw + x) * 2, 2);
      return v;
    }
    const uint8_t* p = picture_.data() + (static_cast<size_t>(y) * cw + x) * 4;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
  uint32_t Colour(uint32_t rgb) const {
    if (state_.CaptureDepth != 16) return rgb;
    return ((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 | ((rgb >> 3) & 0x1F);
  }
  // Whether any pixel of the square around (x, y) differs from `rgb`.
  bool Disturbed(int x, int y, int r, uint32_t rgb) const {
    for (int j = std::max(0, y - r); j < std::min<int>(state_.ClientHeight, y + r); ++j)
      for (int i = std::max(0, x - r); i < std::min<int>(state_.ClientWidth, x + r); ++i)
        if (Pixel(i, j) != Colour(rgb)) return true;
    return false;
  }

  VidpumpState state_;
  std::unique_ptr<test::XvfbServer> xvfb_;
  std::unique_ptr<test::ScreenPainter> painter_;
  std::unique_ptr<platform::ScreenSource> screen_;
  std::unique_ptr<platform::DisplayConfig> display_;
  std::vector<uint8_t> picture_;
};

class CaptureLoopDepthTest : public CaptureLoopTest, public ::testing::WithParamInterface<int> {};

TEST_P(CaptureLoopDepthTest, MonitorOfTheClientSizeIsCopiedWithTheCursor) {
  Start(1024, 768, GetParam(), 1024, 768);
  ASSERT_TRUE(painter_->Fill(0, 0, 1024, 768, kCyan));
  ASSERT_TRUE(painter_->Fill(100, 50, 40, 30, kRed));
  ASSERT_TRUE(test::MovePointer(xvfb_->display(), 600, 400));
  CaptureLoop loop(state_, screen_.get(), display_.get());
  loop.SetUp();
  CaptureOne(loop);

  EXPECT_EQ(state_.CaptureDepth, GetParam() == 16 ? 16 : 32);
  EXPECT_EQ(state_.ColorDepth, GetParam() == 16 ? 16 : 32);
  EXPECT_EQ(state_.FitSize, PackSize(1024, 768));
  EXPECT_EQ(state_.DisplaySize, PackSize(1024, 768));
  EXPECT_EQ(Pixel(5, 5), Colour(kCyan));
  EXPECT_EQ(Pixel(100, 50), Colour(kRed));
  EXPECT_EQ(Pixel(139, 79), Colour(kRed));
  EXPECT_EQ(Pixel(140, 80), Colour(kCyan));
  EXPECT_EQ(Pixel(1023, 767), Colour(kCyan));
  // The cursor is drawn at the pointer, and nowhere else.
  EXPECT_TRUE(Disturbed(600, 400, 12, kCyan));
  EXPECT_FALSE(Disturbed(300, 300, 12, kCyan));

  // It follows the pointer into the next picture.
  ASSERT_TRUE(test::MovePointer(xvfb_->display(), 200, 600));
  CaptureOne(loop);
  EXPECT_TRUE(Disturbed(200, 600, 12, kCyan));
  EXPECT_FALSE(Disturbed(600, 400, 12, kCyan));
}

TEST_P(CaptureLoopDepthTest, LargerMonitorIsScaledWithBarsAtTheSides) {
  // 1280x1024 into 1024x768: a 960x768 picture with 32-pixel bars.
  Start(1280, 1024, GetParam(), 1024, 768);
  ASSERT_TRUE(painter_->Fill(0, 0, 1280, 1024, kCyan));
  ASSERT_TRUE(painter_->Fill(640, 0, 640, 1024, kBlue));  // right half
  ASSERT_TRUE(test::MovePointer(xvfb_->display(), 1270, 1010));
  CaptureLoop loop(state_, screen_.get(), display_.get());
  loop.SetUp();
  CaptureOne(loop);

  EXPECT_EQ(state_.FitSize, PackSize(960, 768));
  EXPECT_EQ(loop.Offsets().OffsetX, 32);
  EXPECT_EQ(loop.Offsets().OffsetY, 0);
  EXPECT_EQ(state_.DisplaySize, PackSize(1280, 1024));
  for (int y : {0, 400, 767}) {
    EXPECT_EQ(Pixel(0, y), 0u);
    EXPECT_EQ(Pixel(31, y), 0u);
    EXPECT_EQ(Pixel(33, y), Colour(kCyan)) << y;
    EXPECT_EQ(Pixel(500, y), Colour(kCyan)) << y;
    EXPECT_EQ(Pixel(520, y), Colour(kBlue)) << y;
    EXPECT_EQ(Pixel(990, y), Colour(kBlue)) << y;
    EXPECT_EQ(Pixel(992, y), 0u);
    EXPECT_EQ(Pixel(1023, y), 0u);
  }
  // The cursor near the corner is scaled in and cut by the bar.
  EXPECT_TRUE(Disturbed(985, 760, 8, kBlue));
}

INSTANTIATE_TEST_SUITE_P(Depths, CaptureLoopDepthTest, ::testing::Values(24, 16),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

TEST_F(CaptureLoopTest, FollowsTheCurrentMonitorAndLeavesOutOtherMonitorsCursor) {
  Start(1920, 1080, 24, 960, 1080);
  ASSERT_TRUE(test::SetMonitor(xvfb_->display(), "left", 0, 0, 960, 1080, "screen"));
  ASSERT_TRUE(test::SetMonitor(xvfb_->display(), "right", 960, 0, 960, 1080, "none"));
  ASSERT_TRUE(painter_->Fill(0, 0, 960, 1080, kCyan));
  ASSERT_TRUE(painter_->Fill(960, 0, 960, 1080, kBlue));
  ASSERT_TRUE(test::MovePointer(xvfb_->display(), 1400, 500));  // on the right one
  CaptureLoop loop(state_, screen_.get(), display_.get());
  loop.SetUp();
  ASSERT_EQ(state_.Monitors.Count(), 2u);
  CaptureOne(loop);
  EXPECT_EQ(Pixel(10, 10), Colour(kCyan));
  EXPECT_FALSE(Disturbed(440, 500, 20, kCyan));  // no cursor on the left one

  // The viewer asks for the next monitor: the origin moves at once.
  state_.Monitors.SelectNext();
  CaptureOne(loop);
  EXPECT_EQ(Pixel(10, 10), Colour(kBlue));
  EXPECT_TRUE(Disturbed(440, 500, 12, kBlue));
  test::DeleteMonitor(xvfb_->display(), "left");
  test::DeleteMonitor(xvfb_->display(), "right");
}

TEST_F(CaptureLoopTest, WaitsForTheEncoderBeforeOverwritingTheBuffer) {
  Start(640, 480, 24, 640, 480);
  CaptureLoop loop(state_, screen_.get(), display_.get());
  loop.SetUp();
  ASSERT_TRUE(loop.Iterate());  // the first picture waits in the buffer
  std::atomic<bool> done{false};
  std::thread second([&] {
    loop.Iterate();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());  // the buffer is not free yet
  state_.FrameReadyEvent.Reset();
  state_.BufferFreeEvent.Set();
  second.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(state_.FrameReadyEvent.IsSet());
}

// The picture the encoder holds is never written: the next one goes into the
// other frame, and is handed over without a copy once the first is let go.
TEST_F(CaptureLoopTest, NextPictureGoesIntoTheOtherFrame) {
  Start(640, 480, 24, 640, 480);
  ASSERT_TRUE(painter_->Fill(0, 0, 640, 480, kCyan));
  CaptureLoop loop(state_, screen_.get(), display_.get());
  loop.SetUp();
  ASSERT_TRUE(loop.Iterate());
  ASSERT_TRUE(state_.FrameReadyEvent.WaitFor(0));
  state_.FrameReadyEvent.Reset();
  const uint8_t* held = state_.CaptureBuffer.load();
  ASSERT_NE(held, nullptr);
  const std::vector<uint8_t> before(held, held + 640 * 480 * 4);
  ASSERT_TRUE(painter_->Fill(0, 0, 640, 480, kRed));
  std::thread second([&] { loop.Iterate(); });
  state_.BufferFreeEvent.Set();  // whenever the loop gets there
  second.join();
  ASSERT_TRUE(state_.FrameReadyEvent.IsSet());
  const uint8_t* next = state_.CaptureBuffer.load();
  EXPECT_NE(next, held);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), held));
  picture_.assign(next, next + 640 * 480 * 4);
  EXPECT_EQ(Pixel(10, 10), Colour(kRed));
  EXPECT_EQ(Pixel(630, 470), Colour(kRed));
}

// While the encoder takes pictures unscaled the loop hands each over with its
// I420 planes, made by the primitive the encoder would call (in two bands of
// rows: a block across the middle comes out as from one call); once the
// encoder scales, it converts for itself and gets none.
TEST_F(CaptureLoopTest, UnscaledPicturesComeConvertedForTheEncoder) {
  Start(640, 480, 24, 640, 480);
  ASSERT_TRUE(painter_->Fill(0, 0, 640, 480, kCyan));
  ASSERT_TRUE(painter_->Fill(100, 50, 40, 30, kRed));
  ASSERT_TRUE(painter_->Fill(301, 229, 37, 23, kRed));
  state_.EncodeWidth = 640;
  state_.EncodeHeight = 480;
  CaptureLoop loop(state_, screen_.get(), display_.get());
  loop.SetUp();
  CaptureOne(loop);
  const uint8_t* yuv = state_.CaptureYuv.load();
  ASSERT_NE(yuv, nullptr);
  EXPECT_EQ(state_.CaptureYuvSize.load(), PackSize(640, 480));
  std::vector<uint8_t> expected(640 * 480 * 3 / 2);
  uint8_t* const planes[3] = {expected.data(), expected.data() + 640 * 480, expected.data() + 640 * 480 * 5 / 4};
  const int32_t steps[3] = {640, 320, 320};
  ASSERT_EQ(imaging::ConvertBgra32ToYuv420(picture_.data(), 640 * 4, planes, steps, {640, 480}), 0);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), yuv));
  EXPECT_EQ(yuv[50 * 640 + 100], 82);  // red's Y

  state_.EncodeWidth = 426;  // scale 1.5
  state_.EncodeHeight = 320;
  CaptureOne(loop);
  EXPECT_EQ(state_.CaptureYuv.load(), nullptr);
  EXPECT_EQ(state_.CaptureYuvSize.load(), 0u);
}

TEST_F(CaptureLoopTest, BenchmarkRunEndsAfterItsSeconds) {
  Start(640, 480, 24, 640, 480);
  state_.BenchmarkSeconds = 1;
  CaptureLoop loop(state_, screen_.get(), display_.get());
  std::atomic<bool> stop{false};
  std::thread encoder([&] {
    while (!stop) {
      if (state_.FrameReadyEvent.WaitFor(50)) {
        state_.FrameReadyEvent.Reset();
        state_.BufferFreeEvent.Set();
      }
    }
  });
  const auto begin = std::chrono::steady_clock::now();
  loop.Run();
  const auto used = std::chrono::steady_clock::now() - begin;
  stop = true;
  encoder.join();
  EXPECT_GE(used, std::chrono::milliseconds(990));
  EXPECT_LT(used, std::chrono::seconds(10));
  EXPECT_NE(loop.FirstFrameTick(), 0u);
}

TEST_F(CaptureLoopTest, WithoutADisplayThePicturesAreBlack) {
  state_.ClientWidth = 64;
  state_.ClientHeight = 32;
  state_.BenchmarkMode = true;
  state_.BenchmarkSeconds = 1000;
  CaptureLoop loop(state_, nullptr, nullptr);
  loop.SetUp();
  CaptureOne(loop);
  for (uint8_t b : picture_) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace cv::vidpump
