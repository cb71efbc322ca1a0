// vidpump end to end on a private Xvfb split into two monitors: the fake
// deskhost side accepts its links, acks frames, and an independent decoder
// checks what arrives against what the display shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/wire_media.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/display_modes.h"
#include "platform/settings_hive.h"
#include "tests/support/fake_links/fake_links.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/screen_paint/screen_paint.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"

namespace cv::vidpump {
namespace {

using test::DecodedPicture;
using test::FakeVideoHost;
using test::FrameLayout;
using test::H264Decoder;
using test::ReadResult;
using test::RecordedFrame;

// The time limit for each exchange of acks and frames.
constexpr int kIoMs = 10000;
constexpr int kAcceptMs = 20000;  // vidpump waits 2 s before it connects

// Left monitor: four quadrants; right monitor: one colour.
constexpr uint32_t kQuadrant[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
// The right monitor is one solid colour, so any sample taken on it matches.
constexpr uint32_t kRightMonitor = 0xFF00FF;

::testing::AssertionResult ColourNear(const DecodedPicture::Rgb& got, uint32_t want, int margin) {
  const int r = (want >> 16) & 0xFF, g = (want >> 8) & 0xFF, b = want & 0xFF;
  if (std::abs(got.r - r) <= margin && std::abs(got.g - g) <= margin && std::abs(got.b - b) <= margin) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << r << ","
                                       << g << "," << b << ")";
}

// Which of the two monitors a picture shows.
enum class Shown { kLeft, kRight, kOther };
// Samples 16x16 blocks centred on the quarter points, as fractions of the picture's size, so the
// check works for every scaled size. For 512x384 the blocks start at (120,88) and (376,280).
Shown WhatIsShown(const DecodedPicture& pic) {
  const int w = pic.width, h = pic.height;
  auto top_left = pic.MeanRgb(w / 4 - 8, h / 4 - 8, 16, 16);
  auto bottom_right = pic.MeanRgb(3 * w / 4 - 8, 3 * h / 4 - 8, 16, 16);
  if (ColourNear(top_left, kQuadrant[0], 24) && ColourNear(bottom_right, kQuadrant[3], 24)) {
    return Shown::kLeft;
  }
  if (ColourNear(top_left, kRightMonitor, 24) && ColourNear(bottom_right, kRightMonitor, 24)) {
    return Shown::kRight;
  }
  return Shown::kOther;
}

class VidpumpStream : public ::testing::Test {
 protected:
  // One display, 2048x768, is shared by all tests and split into two 1024-wide monitors. Failures
  // are only recorded here and are reported by SetUp.
  static void SetUpTestSuite() {
    test::XvfbOptions o;
    o.width = 2048;
    o.height = 768;
    xvfb_ = new test::XvfbServer(o);
    // painter_ stays null on this path; SetUp checks started() before it reaches painter_.
    if (!xvfb_->started()) return;
    const std::string d = "DISPLAY=" + xvfb_->display() + " xrandr ";
    // The right monitor is set up only if the left one succeeded, and monitors_ok_ needs both.
    monitors_ok_ = std::system((d + "--setmonitor left 1024/271x768/203+0+0 screen >/dev/null").c_str()) == 0 &&
                   std::system((d + "--setmonitor right 1024/271x768/203+1024+0 none >/dev/null").c_str()) == 0;
    painter_ = new test::ScreenPainter(xvfb_->display());
    for (int q = 0; q < 4; ++q) {
      // Quadrant q sits at ((q%2)*512, (q/2)*384): 0 top left, 1 top right, 2 bottom left, 3
      // bottom right.
      painter_->Fill((q % 2) * 512, (q / 2) * 384, 512, 384, kQuadrant[q]);
    }
    painter_->Fill(1024, 0, 1024, 768, kRightMonitor);
  }
  static void TearDownTestSuite() {
    delete painter_;
    delete xvfb_;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
    ASSERT_TRUE(monitors_ok_) << "xrandr --setmonitor failed";
    ASSERT_TRUE(painter_->ok());
    // DISPLAY is set in env_ before Start, so that the spawned vidpump uses the private display.
    env_.Set("DISPLAY", xvfb_->display());
    ASSERT_TRUE(host_.listening()) << host_.error();
  }
  void TearDown() override {
    // The child is terminated with a 2000 ms limit if a test left it running.
    if (proc_.running()) proc_.Terminate(2000);
  }

  // Starts vidpump for this test's links and accepts them.
  void Start(const std::string& features = {}) {
    // -c is added only when features are given, so a plain Start uses the parsed defaults.
    std::vector<std::string> args = {"-p", std::to_string(host_.port()), "-r", "1024,768"};
    if (!features.empty()) args.insert(args.end(), {"-c", features});
    const std::string bin = test::BinPath("vidpump");
    auto p = platform::ChildProcess::Spawn("vidpump", args, std::filesystem::path(bin).parent_path().string());
    ASSERT_TRUE(p.ok()) << "spawn " << bin << ": " << p.error();
    proc_ = std::move(*p);
    // The accept waits longer than vidpump's own 2 s delay before connecting.
    ASSERT_TRUE(host_.AcceptLinks(kAcceptMs)) << host_.error();
  }

  // Frames go to one decoder in order, because later frames depend on earlier ones. A failed
  // decode is reported and dropped, so callers compare sizes.
  std::vector<DecodedPicture> Decode(const std::vector<RecordedFrame>& frames) {
    std::vector<DecodedPicture> out;
    for (const RecordedFrame& f : frames) {
      auto pic = decoder_.Decode(f.data);
      EXPECT_TRUE(pic) << decoder_.error();
      if (pic) out.push_back(std::move(*pic));
    }
    return out;
  }

  static platform::DisplayMode ScreenMode() {
    auto cfg = platform::DisplayConfig::Open(xvfb_->display());
    // A default-constructed mode is returned when the display config or mode cannot be read.
    if (!cfg.ok()) return {};
    auto m = (*cfg)->CurrentMode();
    return m.ok() ? *m : platform::DisplayMode{};
  }

  static test::XvfbServer* xvfb_;
  static test::ScreenPainter* painter_;
  static bool monitors_ok_;
  test::TempEnv env_;
  FakeVideoHost host_{0};
  platform::ChildProcess proc_;
  H264Decoder decoder_;
};

test::XvfbServer* VidpumpStream::xvfb_ = nullptr;
test::ScreenPainter* VidpumpStream::painter_ = nullptr;
bool VidpumpStream::monitors_ok_ = false;

TEST_F(VidpumpStream, FramesDecodeToTheScreenStartingWithAnIdr) {
  Start();
  auto frames = host_.Exchange(std::vector<uint32_t>(6, kSyncAckPlain), FrameLayout::kPlain, kIoMs);
  ASSERT_EQ(frames.size(), 6u) << ReadResultName(host_.last_result());
  // Only the first frame is an IDR with parameter sets; plain acks after it get ordinary frames.
  EXPECT_TRUE(test::IsIdrWithParameterSets(frames[0].data));
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(test::IsIdrWithParameterSets(frames[i].data)) << i;
  auto pics = Decode(frames);
  ASSERT_EQ(pics.size(), frames.size());
  for (const DecodedPicture& p : pics) {
    EXPECT_EQ(p.width, 1024);
    EXPECT_EQ(p.height, 768);
  }
  // The stream starts on the first monitor, the one with the quadrants.
  const DecodedPicture& last = pics.back();
  // A block starting at (240,176) with size 32 is centred on (256,192), the middle of quadrant 0.
  // The margin is tighter than in WhatIsShown.
  EXPECT_TRUE(ColourNear(last.MeanRgb(240, 176, 32, 32), kQuadrant[0], 16));
  EXPECT_TRUE(ColourNear(last.MeanRgb(752, 176, 32, 32), kQuadrant[1], 16));
  EXPECT_TRUE(ColourNear(last.MeanRgb(240, 560, 32, 32), kQuadrant[2], 16));
  EXPECT_TRUE(ColourNear(last.MeanRgb(752, 560, 32, 32), kQuadrant[3], 16));
}

TEST_F(VidpumpStream, ScaleAcksChangeTheStreamSize) {
  Start();
  struct Step {
    uint32_t ack;
    int width, height;
    bool idr;
  };
  // Scale1_5 gives 682x512 (1024/1.5 = 682.67, cut to 682, and 768/1.5 = 512), Scale2 gives
  // 512x384, and Scale1 goes back to 1024x768. Each size change starts with an IDR, and the plain
  // ack after it keeps the size.
  const Step steps[] = {{kSyncAckPlain, 1024, 768, true}, {kSyncAckScale1_5, 682, 512, true},
                        {kSyncAckPlain, 682, 512, false}, {kSyncAckScale2, 512, 384, true},
                        {kSyncAckPlain, 512, 384, false}, {kSyncAckScale1, 1024, 768, true},
                        {kSyncAckPlain, 1024, 768, false}};
  for (const Step& s : steps) {
    auto frames = host_.Exchange({s.ack}, FrameLayout::kPlain, kIoMs);
    ASSERT_EQ(frames.size(), 1u) << std::hex << s.ack;
    EXPECT_EQ(test::IsIdrWithParameterSets(frames[0].data), s.idr) << std::hex << s.ack;
    auto pic = decoder_.Decode(frames[0].data);
    ASSERT_TRUE(pic) << decoder_.error();
    EXPECT_EQ(pic->width, s.width) << std::hex << s.ack;
    EXPECT_EQ(pic->height, s.height) << std::hex << s.ack;
    EXPECT_EQ(WhatIsShown(*pic), Shown::kLeft) << std::hex << s.ack;
  }
}

TEST_F(VidpumpStream, MonitorAcksSwitchToTheOtherMonitor) {
  Start();
  // The picture handled right after an ack was captured before it: look at
  // the frames after that.
  bool first = true;
  // Sends four acks and judges the last picture. The first frame must be an IDR when the ack is
  // not plain, and also on the very first call.
  auto shown_after = [&](uint32_t ack) {
    auto frames = host_.Exchange({ack, kSyncAckPlain, kSyncAckPlain, kSyncAckPlain}, FrameLayout::kPlain, kIoMs);
    EXPECT_EQ(frames.size(), 4u);
    auto pics = Decode(frames);
    if (pics.size() != 4u) return Shown::kOther;
    EXPECT_EQ(pics[0].width, 1024);
    EXPECT_EQ(pics[0].height, 768);
    EXPECT_EQ(test::IsIdrWithParameterSets(frames[0].data), ack != kSyncAckPlain || first);
    first = false;
    return WhatIsShown(pics.back());
  };
  EXPECT_EQ(shown_after(kSyncAckPlain), Shown::kLeft);
  EXPECT_EQ(shown_after(kSyncAckNextMonitor), Shown::kRight);
  // With two monitors, next from the right one wraps back to the left one.
  EXPECT_EQ(shown_after(kSyncAckNextMonitor), Shown::kLeft);  // wraps around
  EXPECT_EQ(shown_after(kSyncAckPrevMonitor), Shown::kRight);
  EXPECT_EQ(shown_after(kSyncAckPrevMonitor), Shown::kLeft);
}

TEST_F(VidpumpStream, AvSyncHeadersCarryTheMultimediaClock) {
  Start("0x00000002,0x00000000");
  for (int i = 0; i < 3; ++i) {
    const uint32_t before = platform::MultimediaMs();
    auto frames = host_.Exchange({kSyncAckPlain}, FrameLayout::kAvSync, kIoMs);
    const uint32_t after = platform::MultimediaMs();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].stamp);
    // Unsigned subtraction keeps this check valid when the millisecond counter wraps. With before
    // = 0xFFFFFFF0 and a stamp of 5, stamp - before is 21.
    EXPECT_LE(*frames[0].stamp - before, after - before);
  }
}

TEST_F(VidpumpStream, FlowControlStreamsWithoutAcksAtTheFrameRate) {
  Start("0x00000001,0x00000000");
  std::vector<RecordedFrame> frames;
  // No acks are sent: with flow control on, frames come by themselves.
  for (int i = 0; i < 16; ++i) {
    RecordedFrame f;
    ASSERT_EQ(host_.ReadFrame(FrameLayout::kFlowControl, kIoMs, &f), ReadResult::kFrame) << i;
    frames.push_back(std::move(f));
  }
  // The stamps count from 0 at the first frame and never go backwards.
  EXPECT_EQ(frames[0].stamp, 0u);
  EXPECT_TRUE(test::IsIdrWithParameterSets(frames[0].data));
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(*frames[i].stamp, *frames[i - 1].stamp) << i;
    EXPECT_FALSE(test::IsIdrWithParameterSets(frames[i].data)) << i;
  }
  // 15 frames a second: 15 intervals take about a second.
  EXPECT_GE(*frames.back().stamp, 700u);
  EXPECT_LE(*frames.back().stamp, 3000u);
}

TEST_F(VidpumpStream, UnknownAckValuesRestartTheEncoderAndStreamingGoesOn) {
  Start();
  const std::vector<uint32_t> acks = {kSyncAckPlain, kSyncAckNewStream, 0x12340005,   0x00000000,
                                      0xFFFFFFFF,    0x12340014,        kSyncAckPlain};
  auto frames = host_.Exchange(acks, FrameLayout::kPlain, kIoMs);
  ASSERT_EQ(frames.size(), acks.size()) << ReadResultName(host_.last_result());
  auto pics = Decode(frames);
  ASSERT_EQ(pics.size(), acks.size());
  for (size_t i = 0; i < acks.size(); ++i) {
    // Every ack other than the plain one, including values that are not recognised, makes the next
    // frame an IDR at the same size. The process keeps running throughout.
    EXPECT_EQ(test::IsIdrWithParameterSets(frames[i].data), i == 0 || acks[i] != kSyncAckPlain) << i;
    EXPECT_EQ(pics[i].width, 1024) << i;
    EXPECT_EQ(pics[i].height, 768) << i;
  }
  EXPECT_TRUE(proc_.running());
}

TEST_F(VidpumpStream, PeerClosingMidFrameEndsVidpumpWithCode254) {
  // The mode is recorded before start, so that after the exit the screen size can be checked
  // against it.
  const platform::DisplayMode before = ScreenMode();
  Start();
  ASSERT_EQ(host_.Exchange({kSyncAckPlain}, FrameLayout::kPlain, kIoMs).size(), 1u);
  ASSERT_TRUE(host_.SendAck(kSyncAckNewStream));  // an IDR: big enough to be cut
  // The video link is closed after 64 bytes, partway through the IDR.
  ASSERT_TRUE(host_.ReadBytesThenCloseVideo(64, kIoMs));
  auto code = proc_.Wait(15000);
  ASSERT_TRUE(code) << "vidpump still runs after its video link closed";
  // A peer closing the video link makes vidpump exit with 254.
  EXPECT_EQ(*code, 254);  // -2 as an 8-bit exit code
  const platform::DisplayMode after = ScreenMode();
  EXPECT_EQ(after.screen_width, before.screen_width);
  EXPECT_EQ(after.screen_height, before.screen_height);
}

TEST_F(VidpumpStream, PeerThatStopsAckingGetsNothingMoreUntilItLeaves) {
  Start();
  ASSERT_EQ(host_.Exchange({kSyncAckPlain, kSyncAckPlain}, FrameLayout::kPlain, kIoMs).size(), 2u);
  // No ack: vidpump waits, sends nothing and stays up.
  EXPECT_TRUE(host_.VideoSilentFor(2000));
  EXPECT_TRUE(proc_.running());
  // Streaming picks up where it stopped.
  ASSERT_EQ(host_.Exchange({kSyncAckPlain}, FrameLayout::kPlain, kIoMs).size(), 1u);
  // Closing the link between frames also ends vidpump with 254.
  host_.CloseVideo();
  auto code = proc_.Wait(15000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 254);
}

TEST_F(VidpumpStream, OverlappingAcksLetThreeFramesGoAhead) {
  // The setting is written in the user hive before Start, so it is in place when vidpump begins.
  ASSERT_TRUE(platform::SettingsHive::User().SetDword(platform::kProductKey, "EnableOveralppingAcks", 1));
  Start();
  for (int i = 0; i < 3; ++i) {
    // Three frames come without any ack.
    ASSERT_EQ(host_.ReadFrame(FrameLayout::kPlain, kIoMs), ReadResult::kFrame) << i;
  }
  // The fourth waits for a value, which is then ignored.
  EXPECT_TRUE(host_.VideoSilentFor(1000));
  // The fourth frame follows an ack whose scale value is ignored, so it is not an IDR. The same
  // ack before the fifth frame does take effect: an IDR 512 wide.
  auto fourth = host_.Exchange({kSyncAckScale2}, FrameLayout::kPlain, kIoMs);
  ASSERT_EQ(fourth.size(), 1u);
  EXPECT_FALSE(test::IsIdrWithParameterSets(fourth[0].data));
  auto fifth = host_.Exchange({kSyncAckScale2}, FrameLayout::kPlain, kIoMs);
  ASSERT_EQ(fifth.size(), 1u);
  EXPECT_TRUE(test::IsIdrWithParameterSets(fifth[0].data));
  auto pic = decoder_.Decode(fifth[0].data);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 512);
}

}  // namespace
}  // namespace cv::vidpump
