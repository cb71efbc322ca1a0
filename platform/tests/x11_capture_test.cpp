/*
 * Runs the screen-capture source and the display configuration against a private Xvfb server,
 * painting known colours with a test painter and checking them in captured images.
 * ScreenSource::Open gives a source whose Grab returns an ImageView and whose GrabInto fills a
 * CaptureFrame made by NewFrame or CaptureFrame::Allocate; both clip to the current screen and
 * fill the rest with zero. The parameterised test repeats its checks at depth 16 and 24, with and
 * without shared memory. Other tests count this process's SysV shared-memory segments, read the
 * cursor, and switch RandR modes and monitors through DisplayConfig between grabs.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/display_modes.h"
#include "platform/screen_capture.h"
#include "tests/support/x11_test_tools.h"
#include "tests/support/screen_paint/screen_paint.h"
#include "tests/support/xvfb_server.h"

namespace cv::platform {
namespace {

// Full or no intensity: exact in 5-6-5 whatever rounding the server uses.
constexpr uint32_t kBackground = 0x00FFFF;
constexpr uint32_t kRed = 0xFF0000;

// Finds the pixel's address from the view's stride and byte width. A 32-bit pixel is read as blue,
// green and red in bytes 0 to 2, with byte 3 ignored. A 16-bit pixel is taken whole in host byte
// order, so the result can be compared with Expected.
uint32_t PixelAt(const ImageView& v, int x, int y) {
  const uint8_t* p = v.data + static_cast<size_t>(y) * v.stride + static_cast<size_t>(x) * (v.bits_per_pixel / 8);
  if (v.bits_per_pixel == 16) {
    uint16_t w;
    // memcpy reads the two bytes without assuming the address is aligned for uint16_t.
    std::memcpy(&w, p, 2);
    return w;
  }
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// The screen's value of an 0xRRGGBB colour in its pixel format.
uint32_t Expected(uint32_t rgb, int bpp) {
  // At 32 bits the screen keeps the 0xRRGGBB value as it is. At 16 bits the top 5, 6 and 5 bits of
  // red, green and blue are packed: kRed gives 31 << 11 = 0xF800, and kBackground gives 63 << 5 |
  // 31 = 0x07FF.
  if (bpp == 32) return rgb;
  const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

// One parameter set: the depth Xvfb is started with, and whether the source is asked for shared
// memory.
struct CaptureCase {
  int depth;
  bool shm;
};

class ScreenSourceTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(ScreenSourceTest, GrabReadsPaintedPixelsAndPadsOffScreenWithBlack) {
  const CaptureCase c = GetParam();
  test::XvfbServer xvfb({.width = 640, .height = 480, .depth = c.depth});
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  test::ScreenPainter painter(xvfb.display());
  ASSERT_TRUE(painter.ok());
  ASSERT_TRUE(painter.Fill(0, 0, 640, 480, kBackground));
  ASSERT_TRUE(painter.Fill(100, 50, 40, 30, kRed));
  ASSERT_TRUE(test::MovePointer(xvfb.display(), 600, 400));

  auto source = ScreenSource::Open(xvfb.display(), c.shm);
  ASSERT_TRUE(source) << source.error();
  // A depth-24 screen stores 32 bits per pixel and a depth-16 one stores 16.
  const int bpp = c.depth == 16 ? 16 : 32;
  EXPECT_EQ((*source)->BitsPerPixel(), bpp);
  EXPECT_EQ((*source)->UsesSharedMemory(), c.shm);
  auto size = (*source)->ScreenSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->first, 640);
  EXPECT_EQ(size->second, 480);

  auto full = (*source)->Grab(0, 0, 640, 480);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->width, 640);
  EXPECT_EQ(full->bits_per_pixel, bpp);
  EXPECT_EQ(PixelAt(*full, 5, 5), Expected(kBackground, bpp));
  // The red block covers x 100..139 and y 50..79, so (139, 79) is its last pixel and (140, 80) the
  // first one outside it.
  EXPECT_EQ(PixelAt(*full, 100, 50), Expected(kRed, bpp));
  EXPECT_EQ(PixelAt(*full, 139, 79), Expected(kRed, bpp));
  EXPECT_EQ(PixelAt(*full, 140, 80), Expected(kBackground, bpp));

  // An area inside the screen starts at its own origin.
  auto part = (*source)->Grab(100, 50, 50, 50);
  ASSERT_TRUE(part);
  EXPECT_EQ(PixelAt(*part, 0, 0), Expected(kRed, bpp));
  // (45, 45) in this area is screen (145, 95), below and to the right of the red block.
  EXPECT_EQ(PixelAt(*part, 45, 45), Expected(kBackground, bpp));

  // Hanging over the right and bottom edges: the outside part is black.
  auto over = (*source)->Grab(620, 460, 40, 40);
  ASSERT_TRUE(over);
  // Only columns 620..639 and rows 460..479 exist on the screen. (5, 5) is screen (625, 465),
  // while (25, 5) and (5, 25) map to x 645 and y 485, past the edges.
  EXPECT_EQ(PixelAt(*over, 5, 5), Expected(kBackground, bpp));
  EXPECT_EQ(PixelAt(*over, 25, 5), 0u);
  EXPECT_EQ(PixelAt(*over, 5, 25), 0u);
  // Wholly off the screen (a monitor left of the origin gone away).
  auto outside = (*source)->Grab(-100, 0, 50, 50);
  ASSERT_TRUE(outside);
  EXPECT_EQ(PixelAt(*outside, 10, 10), 0u);

  // A zero width and a width far past any screen are both rejected with EINVAL rather than giving
  // an empty or huge image.
  EXPECT_EQ((*source)->Grab(0, 0, 0, 10).error(), EINVAL);
  EXPECT_EQ((*source)->Grab(0, 0, 100000, 10).error(), EINVAL);

  // Straight into a frame: shared with the server when the source uses shared memory.
  auto frame = (*source)->NewFrame(640, 480, bpp);
  ASSERT_TRUE(frame) << frame.error();
  // Frames are packed without row padding: 640 * 4 = 2560 bytes per row at 32 bpp, and 1280 at 16.
  EXPECT_EQ((*frame)->stride(), 640 * bpp / 8);
  EXPECT_EQ(PixelAt((*frame)->view(), 100, 50), 0u);  // black when new
  ASSERT_TRUE((*source)->GrabInto(**frame, 0, 0).ok());
  EXPECT_EQ(PixelAt((*frame)->view(), 5, 5), Expected(kBackground, bpp));
  EXPECT_EQ(PixelAt((*frame)->view(), 100, 50), Expected(kRed, bpp));
  EXPECT_EQ(PixelAt((*frame)->view(), 140, 80), Expected(kBackground, bpp));
  // An ordinary-memory frame reads the same; an area over the edge is black outside.
  auto plain = CaptureFrame::Allocate(50, 50, bpp);
  // Frame column 25 is screen x 645, past the 640-pixel width.
  ASSERT_TRUE((*source)->GrabInto(*plain, 620, 90).ok());
  EXPECT_EQ(PixelAt(plain->view(), 5, 5), Expected(kBackground, bpp));
  EXPECT_EQ(PixelAt(plain->view(), 25, 5), 0u);
  ASSERT_TRUE((*source)->GrabInto(**frame, 100, 50).ok());  // a shared frame over the edge
  // The frame still holds the full-screen grab, where (600, 0) was background. Reading zero there
  // shows that the off-screen part (screen x 700) is overwritten with black, not left stale.
  EXPECT_EQ(PixelAt((*frame)->view(), 0, 0), Expected(kRed, bpp));
  EXPECT_EQ(PixelAt((*frame)->view(), 600, 0), 0u);
  // A frame of another depth is refused and left alone.
  auto other = CaptureFrame::Allocate(8, 8, bpp == 32 ? 16 : 32);
  // The refusal is reported through the status's error field, and a pixel still zero afterwards
  // shows nothing was written.
  EXPECT_EQ((*source)->GrabInto(*other, 0, 0).error, ENOTSUP);
  EXPECT_EQ(PixelAt(other->view(), 1, 1), 0u);
  // NewFrame refuses an empty width, and also 24 bits per pixel, which neither screen format uses.
  EXPECT_EQ((*source)->NewFrame(0, 10, bpp).error(), EINVAL);
  EXPECT_EQ((*source)->NewFrame(10, 10, 24).error(), EINVAL);
}

// Four runs, named like Depth24Shm or Depth16Plain by the lambda, so a failure shows which
// combination broke.
INSTANTIATE_TEST_SUITE_P(Depths, ScreenSourceTest,
                         ::testing::Values(CaptureCase{24, true}, CaptureCase{24, false}, CaptureCase{16, true},
                                           CaptureCase{16, false}),
                         [](const auto& info) {
                           return "Depth" + std::to_string(info.param.depth) + (info.param.shm ? "Shm" : "Plain");
                         });

// Shared-memory segments this process created that still exist (attached
// somewhere, or not yet removed); -1 when the kernel does not list them.
int OwnShmSegments() {
  // Each row after the header begins with key, shmid, perms, size and cpid. A row counts when
  // cpid, the creating process id, is this process.
  std::ifstream in("/proc/sysvipc/shm");
  if (!in) return -1;
  std::string line;
  std::getline(in, line);  // column names
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key = 0, shmid = 0, perms = 0, size = 0, cpid = 0;
    if (fields >> key >> shmid >> perms >> size >> cpid && cpid == getpid()) ++count;
  }
  return count;
}

TEST(ScreenSourceShmTest, OneSegmentAtATimeAndNoneLeftBehind) {
  // Skips where the listing is missing, since every count below would be -1.
  if (OwnShmSegments() < 0) GTEST_SKIP() << "no /proc/sysvipc/shm";
  test::XvfbServer xvfb({.width = 640, .height = 480});
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  // A baseline, so that segments made earlier in this process are not blamed on this source.
  const int before = OwnShmSegments();
  {
    auto source = ScreenSource::Open(xvfb.display(), true);
    ASSERT_TRUE(source);
    ASSERT_TRUE((*source)->UsesSharedMemory());
    // Each new size replaces the segment of the old one.
    for (auto [w, h] : {std::pair{640, 480}, std::pair{100, 80}, std::pair{640, 480}, std::pair{320, 240}}) {
      ASSERT_TRUE((*source)->Grab(0, 0, w, h));
      EXPECT_EQ(OwnShmSegments(), before + 1) << w << "x" << h;
    }
    ASSERT_TRUE((*source)->Grab(600, 400, 100, 100));  // read in part: a smaller segment
    EXPECT_EQ(OwnShmSegments(), before + 1);
  }
  // Detached on both sides and removed with the source.
  EXPECT_EQ(OwnShmSegments(), before);
}

TEST(ScreenSourceCursorTest, ReportsPointerPositionAndA32BitImage) {
  test::XvfbServer xvfb({.width = 640, .height = 480});
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  ASSERT_TRUE(test::MovePointer(xvfb.display(), 200, 150));
  auto source = ScreenSource::Open(xvfb.display());
  ASSERT_TRUE(source);
  // The pointer was moved to (200, 150) before the source opened. The cursor must report that
  // position, a hotspot inside its image and one ARGB value per pixel.
  auto cursor = (*source)->Cursor();
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_EQ(cursor->x, 200);
  EXPECT_EQ(cursor->y, 150);
  ASSERT_GT(cursor->width, 0);
  ASSERT_GT(cursor->height, 0);
  ASSERT_EQ(cursor->argb.size(), static_cast<size_t>(cursor->width) * cursor->height);
  EXPECT_LT(cursor->xhot, cursor->width);
  EXPECT_LT(cursor->yhot, cursor->height);
  bool opaque = false;
  // Any pixel with an alpha byte of 0xFF counts as visible.
  for (uint32_t p : cursor->argb) opaque = opaque || (p >> 24) == 0xFF;
  EXPECT_TRUE(opaque) << "the cursor has no visible pixel";
}

TEST(ScreenSourceOpenTest, MissingDisplayIsAnError) {
  // No server listens on display 999999, so both openers must fail with ENODEV.
  auto source = ScreenSource::Open(":999999");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), ENODEV);
  auto config = DisplayConfig::Open(":999999");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), ENODEV);
}

// Each test gets its own 1280x1024 Xvfb, built by the member initializer before SetUp runs. SetUp
// adds 1024x768 and 800x600 as modes, so there are sizes to switch between.
class DisplayConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(test::AddMode(xvfb_.display(), 1024, 768));
    ASSERT_TRUE(test::AddMode(xvfb_.display(), 800, 600));
    auto config = DisplayConfig::Open(xvfb_.display());
    ASSERT_TRUE(config) << config.error();
    config_ = std::move(*config);
  }
  // Opens a new source on each call, so the size comes from the server now rather than from a size
  // some source remembered. A failed open gives {0, 0}, which fails the comparison.
  std::pair<int32_t, int32_t> ScreenNow() {
    auto source = ScreenSource::Open(xvfb_.display());
    return source ? (*source)->ScreenSize().value() : std::pair<int32_t, int32_t>{0, 0};
  }

  test::XvfbServer xvfb_{{.width = 1280, .height = 1024}};
  std::unique_ptr<DisplayConfig> config_;
};

TEST_F(DisplayConfigTest, ListsTheOutputModesWithTheScreenDepth) {
  std::vector<std::pair<int, int>> sizes;
  // Walks indexes from 0 until EnumMode returns nothing. Each mode must report 32 bits per pixel,
  // output 0 and a non-zero mode id.
  for (int i = 0;; ++i) {
    auto mode = config_->EnumMode(i);
    if (!mode) break;
    EXPECT_EQ(mode->bits_per_pixel, 32);
    EXPECT_EQ(mode->fixed_output, 0);
    EXPECT_NE(mode->mode_id, 0u);
    sizes.emplace_back(mode->width, mode->height);
  }
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair{1280, 1024}), sizes.end());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair{1024, 768}), sizes.end());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair{800, 600}), sizes.end());
  // A negative index yields nothing rather than wrapping.
  EXPECT_FALSE(config_->EnumMode(-1));
}

TEST_F(DisplayConfigTest, ChangeModeResizesScreenAndSavedModeRestoresIt) {
  // Saved first so the screen can be put back to 1280x1024 at the end.
  auto saved = config_->CurrentMode();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->width, 1280);
  EXPECT_EQ(saved->height, 1024);
  EXPECT_EQ(saved->screen_width, 1280);
  EXPECT_EQ(saved->bits_per_pixel, 32);

  DisplayMode wanted;
  wanted.width = 800;
  wanted.height = 600;  // found by size: no mode id
  ASSERT_TRUE(config_->ChangeMode(wanted).ok());
  EXPECT_EQ(ScreenNow(), (std::pair<int32_t, int32_t>{800, 600}));
  auto now = config_->CurrentMode();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->width, 800);
  EXPECT_EQ(now->screen_height, 600);

  ASSERT_TRUE(config_->ChangeMode(*saved).ok());
  EXPECT_EQ(ScreenNow(), (std::pair<int32_t, int32_t>{1280, 1024}));
}

// Grabs remember the screen size between frames: after a mode change the
// screen's new size still holds, the area off a smaller screen black, all of
// a larger one read.
TEST_F(DisplayConfigTest, GrabsFollowTheScreenSizeAcrossModeChanges) {
  auto source = ScreenSource::Open(xvfb_.display());
  ASSERT_TRUE(source) << source.error();
  // Frame, Grab and GrabInto all run at 1280x1024 before any mode change, so the source starts out
  // knowing the larger screen size.
  auto frame = (*source)->NewFrame(1280, 1024, 32);
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_TRUE((*source)->Grab(0, 0, 1280, 1024));
  ASSERT_TRUE((*source)->GrabInto(**frame, 0, 0).ok());
  auto saved = config_->CurrentMode();
  ASSERT_TRUE(saved);
  test::ScreenPainter painter(xvfb_.display());
  ASSERT_TRUE(painter.ok());

  DisplayMode smaller;
  smaller.width = 800;
  smaller.height = 600;
  ASSERT_TRUE(config_->ChangeMode(smaller).ok());
  ASSERT_TRUE(painter.Fill(0, 0, 800, 600, kRed));
  auto view = (*source)->Grab(0, 0, 1280, 1024);
  ASSERT_TRUE(view) << view.error();
  // The screen is 32 bpp here, so kRed compares directly. x 800 is the first column past the
  // 800-pixel screen.
  EXPECT_EQ(PixelAt(*view, 799, 599), kRed);
  EXPECT_EQ(PixelAt(*view, 800, 599), 0u);
  EXPECT_EQ(PixelAt(*view, 1279, 1023), 0u);
  // Filling the frame with 0xFF bytes first means a zero at (1000, 900) can only come from
  // GrabInto padding, not from earlier contents.
  std::memset((*frame)->data(), 0xFF, static_cast<size_t>((*frame)->stride()) * 1024);
  ASSERT_TRUE((*source)->GrabInto(**frame, 0, 0).ok());
  EXPECT_EQ(PixelAt((*frame)->view(), 10, 10), kRed);
  EXPECT_EQ(PixelAt((*frame)->view(), 1000, 900), 0u);

  ASSERT_TRUE(config_->ChangeMode(*saved).ok());
  ASSERT_TRUE(painter.Fill(0, 0, 1280, 1024, kBackground));
  view = (*source)->Grab(0, 0, 1280, 1024);
  ASSERT_TRUE(view) << view.error();
  // Back at 1280x1024, the far corner is read from the screen again instead of being padded.
  EXPECT_EQ(PixelAt(*view, 1279, 1023), kBackground);
  ASSERT_TRUE((*source)->GrabInto(**frame, 0, 0).ok());
  EXPECT_EQ(PixelAt((*frame)->view(), 1000, 900), kBackground);
}

TEST_F(DisplayConfigTest, UnlistedSizeIsRefusedAndChangesNothing) {
  DisplayMode wanted;
  wanted.width = 1000;
  wanted.height = 700;
  // 1000x700 is not among the listed modes, so ChangeMode answers EINVAL and the screen keeps
  // 1280x1024.
  EXPECT_EQ(config_->ChangeMode(wanted).error, EINVAL);
  EXPECT_EQ(ScreenNow(), (std::pair<int32_t, int32_t>{1280, 1024}));
}

TEST_F(DisplayConfigTest, MonitorsAreRandrMonitorsWithOnePrimary) {
  auto one = config_->Monitors();
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE((*one)[0].primary);  // Xvfb names none: the one at the origin
  EXPECT_EQ((*one)[0].right, 1280);
  EXPECT_EQ((*one)[0].bottom, 1024);

  // Two monitors side by side; the left one carries the output.
  ASSERT_TRUE(test::SetMonitor(xvfb_.display(), "left", 0, 0, 640, 1024, "screen"));
  ASSERT_TRUE(test::SetMonitor(xvfb_.display(), "right", 640, 0, 640, 1024, "none"));
  auto two = config_->Monitors();
  // The monitors are deleted before the results are asserted, so a failing assertion does not
  // leave them on the server.
  test::DeleteMonitor(xvfb_.display(), "left");
  test::DeleteMonitor(xvfb_.display(), "right");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  int primaries = 0;
  bool seen_left = false, seen_right = false;
  for (const MonitorInfo& m : *two) {
    // primary is a bool, so summing it counts the primaries, which must come to exactly one.
    primaries += m.primary;
    seen_left = seen_left || (m.left == 0 && m.right == 640 && m.bottom == 1024);
    seen_right = seen_right || (m.left == 640 && m.right == 1280 && m.top == 0);
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_TRUE(seen_left);
  EXPECT_TRUE(seen_right);
}

}  // namespace
}  // namespace cv::platform
