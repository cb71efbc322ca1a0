// StreamH264 driven one picture at a time against the fake deskhost side of
// the video link: SyncAck handling, the three FrameHeader layouts, lock-step
// pacing, overlapping acks, and pictures that decode to what was captured.
#include "vidpump/stream_h264.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "common/wire_media.h"
#include "platform/clock.h"
#include "platform/settings_hive.h"
#include "tests/support/fake_links/fake_links.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/test_env.h"
#include "vidpump/tests/screen_content.h"

namespace cv::vidpump {
namespace {

using test::DecodedPicture;
using test::FakeVideoHost;
using test::FrameLayout;
using test::H264Decoder;
using test::ReadResult;
using test::RecordedFrame;

constexpr int kIoMs = 5000;

// A BGRA picture of four colour quadrants.
void Quadrants(std::vector<uint8_t>& buf, int w, int h, int depth) {
  const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
      const uint8_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (depth == 16) {
        const uint16_t p = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        std::memcpy(&buf[(static_cast<size_t>(y) * w + x) * 2], &p, 2);
      } else {
        uint8_t* q = &buf[(static_cast<size_t>(y) * w + x) * 4];
        q[0] = b, q[1] = g, q[2] = r, q[3] = 0;
      }
    }
  }
}

// A fresh VidpumpState with its links connected to a FakeVideoHost, and the
// capture loop's half of the picture hand-off.
class StreamHarness {
 public:
  StreamHarness(int cw, int ch, uint32_t features, bool overlapping = false) {
    platform::IgnoreSigpipe();
    st_.ClientWidth = cw;
    st_.ClientHeight = ch;
    st_.EncodeWidth = cw;
    st_.EncodeHeight = ch;
    st_.FlowControl = (features & kFeatureFlowControl) != 0;
    st_.AvSync = (features & kFeatureAvSync) != 0;
    capture_.assign(static_cast<size_t>(cw) * ch * 4, 0);
    st_.ScaledBuffer.assign(static_cast<size_t>(cw) * ch * 4, 0);
    st_.Bgr24Buffer.assign(static_cast<size_t>(cw) * ch * 3, 0);
    layout_ = FrameHeaderLayoutFor(features);
    if (!host_.listening()) return;
    auto c = platform::Socket::Connect("127.0.0.1", host_.port(), kIoMs);
    auto v = platform::Socket::Connect("127.0.0.1", host_.port(), kIoMs);
    if (!c.ok() || !v.ok()) return;
    st_.ControlSocket = std::move(*c);
    st_.VideoSocket = std::move(*v);
    connected_ = host_.AcceptLinks(kIoMs);
    stream_.Start(overlapping);
  }
  ~StreamHarness() {
    if (worker_.joinable()) worker_.join();
  }

  bool connected() const { return connected_; }
  VidpumpState& state() { return st_; }
  StreamH264& stream() { return stream_; }
  FakeVideoHost& host() { return host_; }

  // The capture loop's steps 9 to 12: wait for the buffer, fill it, hand it over.
  bool Capture(const std::function<void(std::vector<uint8_t>&)>& fill, int depth = 32) {
    if (!st_.BufferFreeEvent.WaitFor(kIoMs)) return false;
    st_.BufferFreeEvent.Reset();
    fill(capture_);
    st_.CaptureBuffer = capture_.data();
    st_.CaptureDepth = static_cast<uint8_t>(depth);
    st_.FrameReadyEvent.Set();
    return true;
  }
  bool CaptureQuadrants(int depth = 32) {
    return Capture([&](auto& b) { Quadrants(b, st_.ClientWidth, st_.ClientHeight, depth); }, depth);
  }

  void StartPicture() {
    worker_ = std::thread([this] { handled_ = stream_.HandlePicture(); });
  }
  bool FinishPicture() {
    worker_.join();
    return handled_;
  }

  // One picture: captured, acknowledged (unless ack is nullopt), read back.
  std::optional<RecordedFrame> Step(std::optional<uint32_t> ack, int depth = 32) {
    if (!CaptureQuadrants(depth)) return std::nullopt;
    StartPicture();
    if (ack && !host_.SendAck(*ack)) return std::nullopt;
    RecordedFrame f;
    const ReadResult r = host_.ReadFrame(layout_, kIoMs, &f);
    if (!FinishPicture() || r != ReadResult::kFrame) return std::nullopt;
    return f;
  }

 private:
  VidpumpState st_;
  std::vector<uint8_t> capture_;  // the capture loop's frame
  FakeVideoHost host_{0};
  StreamH264 stream_{st_};
  FrameLayout layout_ = FrameLayout::kPlain;
  bool connected_ = false;
  std::thread worker_;
  bool handled_ = false;
};

TEST(EncodedDimension, TruncatesThenMakesEven) {
  struct Case {
    int32_t client;
    float scale;
    int32_t want;
  };
  const Case cases[] = {{1024, 1.5f, 682}, {768, 1.5f, 512},   {1024, 2.0f, 512}, {768, 2.0f, 384},
                        {1366, 1.5f, 910}, {1023, 1.0f, 1022}, {767, 2.0f, 382},  {1080, 1.5f, 720}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodedDimension(c.client, c.scale), c.want) << c.client << " / " << c.scale;
  }
}

// Each case: a monitor layout, acks sent one per picture, and what the last
// frame must look like.
struct AckCase {
  const char* name;
  std::vector<uint32_t> acks;
  int monitors;       // monitors in the list
  uint32_t current;   // current monitor before the acks
  bool want_restart;  // last frame is an IDR with SPS and PPS
  int want_width, want_height;
  uint16_t want_frame_rate;  // FrameRate starts at 20 so that "unchanged" shows
  uint32_t want_monitor;
};

class SyncAckTable : public ::testing::TestWithParam<AckCase> {};

TEST_P(SyncAckTable, LastFrameShowsTheAcksEffect) {
  const AckCase& c = GetParam();
  StreamHarness h(1024, 768, 0);
  ASSERT_TRUE(h.connected());
  VidpumpState& st = h.state();
  // Monitors side by side; the one flagged primary becomes current.
  for (int i = 0; i < c.monitors; ++i) {
    st.Monitors.Add(static_cast<uint32_t>(i) == c.current ? kMonitorInfoPrimary : 0, i * 1024, 0, (i + 1) * 1024, 768);
  }
  st.FrameRate = 20;
  // The first frame always opens the encoder.
  auto first = h.Step(kSyncAckPlain);
  ASSERT_TRUE(first);
  EXPECT_TRUE(test::IsIdrWithParameterSets(first->data));
  H264Decoder dec;
  ASSERT_TRUE(dec.Decode(first->data));
  std::optional<RecordedFrame> last;
  std::optional<DecodedPicture> pic;
  for (uint32_t ack : c.acks) {
    last = h.Step(ack);
    ASSERT_TRUE(last) << std::hex << ack;
    pic = dec.Decode(last->data);  // in order: a P frame needs what came before
    ASSERT_TRUE(pic) << dec.error();
  }
  EXPECT_EQ(test::IsIdrWithParameterSets(last->data), c.want_restart);
  EXPECT_EQ(pic->width, c.want_width);
  EXPECT_EQ(pic->height, c.want_height);
  EXPECT_EQ(st.EncodeWidth.load(), c.want_width);
  EXPECT_EQ(st.EncodeHeight.load(), c.want_height);
  EXPECT_EQ(st.FrameRate.load(), c.want_frame_rate);
  EXPECT_EQ(st.Monitors.CurrentIndex(), c.want_monitor);
}

INSTANTIATE_TEST_SUITE_P(
    Acks, SyncAckTable,
    ::testing::Values(AckCase{"Plain", {kSyncAckPlain, kSyncAckPlain}, 1, 0, false, 1024, 768, 20, 0},
                      AckCase{"Scale1", {kSyncAckScale1}, 1, 0, true, 1024, 768, 15, 0},
                      AckCase{"Scale1_5", {kSyncAckScale1_5}, 1, 0, true, 682, 512, 30, 0},
                      AckCase{"Scale2", {kSyncAckScale2}, 1, 0, true, 512, 384, 30, 0},
                      AckCase{"PlainKeepsScale", {kSyncAckScale2, kSyncAckPlain}, 1, 0, false, 512, 384, 30, 0},
                      AckCase{"BackToScale1", {kSyncAckScale2, kSyncAckScale1}, 1, 0, true, 1024, 768, 15, 0},
                      AckCase{
                          "NewStreamKeepsScale", {kSyncAckScale1_5, kSyncAckNewStream}, 1, 0, true, 682, 512, 30, 0},
                      AckCase{"LowValueRestarts", {kSyncAckScale1_5, 0x12340005}, 1, 0, true, 682, 512, 30, 0},
                      AckCase{"BelowRangeRestarts", {0x00000001}, 1, 0, true, 1024, 768, 20, 0},
                      AckCase{"GapValueKeepsScale", {kSyncAckScale2, 0x12340014}, 1, 0, true, 512, 384, 30, 0},
                      AckCase{"HighValueKeepsMonitor", {0x12340023}, 2, 1, true, 1024, 768, 20, 1},
                      AckCase{"PrevFromSecondOfTwo", {kSyncAckPrevMonitor}, 2, 1, true, 1024, 768, 20, 0},
                      AckCase{"PrevFromFirstOfThree", {kSyncAckPrevMonitor}, 3, 0, true, 1024, 768, 20, 2},
                      AckCase{"NextWrapsAround", {kSyncAckNextMonitor}, 2, 1, true, 1024, 768, 20, 0},
                      AckCase{"NextKeepsScale", {kSyncAckScale2, kSyncAckNextMonitor}, 2, 0, true, 512, 384, 30, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// What a frame holds decodes to the captured colours, in every conversion path.
struct ColourCase {
  const char* name;
  int depth;
  uint32_t scale_ack;
  int want_width, want_height;
};

class ColourPaths : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourPaths, DecodedQuadrantsMatchTheCapture) {
  const ColourCase& c = GetParam();
  StreamHarness h(640, 480, 0);
  ASSERT_TRUE(h.connected());
  auto f = h.Step(c.scale_ack, c.depth);
  ASSERT_TRUE(f);
  H264Decoder dec;
  auto pic = dec.Decode(f->data);
  ASSERT_TRUE(pic) << dec.error();
  ASSERT_EQ(pic->width, c.want_width);
  ASSERT_EQ(pic->height, c.want_height);
  // Rgb565 keeps 5 or 6 bits, and the encoder is lossy: a margin of 12.
  const int w = pic->width, hh = pic->height;
  struct Probe {
    int x, y, r, g, b;
  };
  const Probe probes[] = {{w / 4, hh / 4, 255, 0, 0},
                          {3 * w / 4, hh / 4, 0, 255, 0},
                          {w / 4, 3 * hh / 4, 0, 0, 255},
                          {3 * w / 4, 3 * hh / 4, 255, 255, 0}};
  for (const Probe& p : probes) {
    auto m = pic->MeanRgb(p.x - 8, p.y - 8, 16, 16);
    EXPECT_NEAR(m.r, p.r, 12) << p.x << "," << p.y;
    EXPECT_NEAR(m.g, p.g, 12) << p.x << "," << p.y;
    EXPECT_NEAR(m.b, p.b, 12) << p.x << "," << p.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ColourPaths,
                         ::testing::Values(ColourCase{"Bgra32Scale1", 32, kSyncAckPlain, 640, 480},
                                           ColourCase{"Bgra32Scale1_5", 32, kSyncAckScale1_5, 426, 320},
                                           ColourCase{"Bgra32Scale2", 32, kSyncAckScale2, 320, 240},
                                           ColourCase{"Rgb565Scale1", 16, kSyncAckPlain, 640, 480},
                                           ColourCase{"Rgb565Scale1_5", 16, kSyncAckScale1_5, 426, 320},
                                           ColourCase{"Rgb565Scale2", 16, kSyncAckScale2, 320, 240}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamH264, OneAckGivesOneFrameAndNothingWithoutIt) {
  StreamHarness h(320, 240, 0);
  ASSERT_TRUE(h.connected());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.CaptureQuadrants());
    h.StartPicture();
    // The picture waits for the viewer's ack: nothing goes out before it.
    EXPECT_TRUE(h.host().VideoSilentFor(250)) << "frame " << i << " sent without an ack";
    ASSERT_TRUE(h.host().SendAck(kSyncAckPlain));
    EXPECT_EQ(h.host().ReadFrame(FrameLayout::kPlain, kIoMs), ReadResult::kFrame);
    ASSERT_TRUE(h.FinishPicture());
    // Exactly one frame: the plain header carries no stamp and nothing follows.
    EXPECT_TRUE(h.host().VideoSilentFor(100));
  }
  EXPECT_EQ(h.state().Samples.load(), 3);
  EXPECT_EQ(h.stream().frames_sent(), 3u);
}

TEST(StreamH264, FrameHeaderAndDataLeaveInOneWrite) {
  // Sent apart on the link's Nagle socket, the data of every frame after the
  // first would wait for the viewer's delayed ack of the header.
  for (const uint32_t features : {0u, kFeatureAvSync, kFeatureFlowControl}) {
    StreamHarness h(320, 240, features);
    ASSERT_TRUE(h.connected());
    const size_t header_size = FrameHeader::SizeOf(FrameHeaderLayoutFor(features));
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(h.CaptureQuadrants());
      h.StartPicture();
      if (!h.state().FlowControl.load()) {
        ASSERT_TRUE(h.host().SendAck(kSyncAckPlain));
      }
      const std::vector<uint8_t> first = h.host().ReadAvailable(1 << 20, kIoMs);
      ASSERT_TRUE(h.FinishPicture());
      ASSERT_GE(first.size(), header_size) << "features " << features << ", frame " << i;
      const auto header = FrameHeader::Decode(wire::Bytes(first.data(), header_size), FrameHeaderLayout::kPlain);
      ASSERT_TRUE(header);
      EXPECT_EQ(first.size(), header_size + static_cast<size_t>(header->size))
          << "features " << features << ", frame " << i;
    }
  }
}

TEST(StreamH264, AvSyncHeaderCarriesTheMultimediaClock) {
  StreamHarness h(320, 240, kFeatureAvSync);
  ASSERT_TRUE(h.connected());
  for (int i = 0; i < 3; ++i) {
    const uint32_t before = platform::MultimediaMs();
    auto f = h.Step(kSyncAckPlain);
    const uint32_t after = platform::MultimediaMs();
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->stamp);
    EXPECT_LE(*f->stamp - before, after - before) << "stamp outside the exchange";
  }
}

TEST(StreamH264, FlowControlReadsNoAcksAndTicksFromTheFirstFrame) {
  // Features 0x3: flow control wins over AV sync.
  StreamHarness h(320, 240, kFeatureFlowControl | kFeatureAvSync);
  ASSERT_TRUE(h.connected());
  auto first = h.Step(std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->stamp, 0u);
  EXPECT_TRUE(test::IsIdrWithParameterSets(first->data));
  platform::SleepMs(120);
  auto second = h.Step(std::nullopt);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->stamp);
  EXPECT_GE(*second->stamp, 100u);
  EXPECT_LT(*second->stamp, 5000u);
  // An ack-looking value on the link is not read: it would restart the encoder.
  ASSERT_TRUE(h.host().SendAck(kSyncAckScale2));
  auto third = h.Step(std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_FALSE(test::IsIdrWithParameterSets(third->data));
  EXPECT_EQ(h.state().EncodeWidth.load(), 320);
}

TEST(StreamH264, OverlappingAcksSendThreeFramesAheadAndDropTheFourthValue) {
  StreamHarness h(640, 480, 0, /*overlapping=*/true);
  ASSERT_TRUE(h.connected());
  // Three frames go out before anything is read.
  for (int i = 0; i < 3; ++i) {
    auto f = h.Step(std::nullopt);
    ASSERT_TRUE(f) << "frame " << i;
  }
  // The fourth picture waits for a value, and that value is discarded.
  ASSERT_TRUE(h.CaptureQuadrants());
  h.StartPicture();
  EXPECT_TRUE(h.host().VideoSilentFor(250));
  ASSERT_TRUE(h.host().SendAck(kSyncAckScale2));
  RecordedFrame fourth;
  ASSERT_EQ(h.host().ReadFrame(FrameLayout::kPlain, kIoMs, &fourth), ReadResult::kFrame);
  ASSERT_TRUE(h.FinishPicture());
  EXPECT_FALSE(test::IsIdrWithParameterSets(fourth.data));
  EXPECT_EQ(h.state().EncodeWidth.load(), 640);
  // From the fifth on, each value read is acted on.
  auto fifth = h.Step(kSyncAckScale1_5);
  ASSERT_TRUE(fifth);
  EXPECT_TRUE(test::IsIdrWithParameterSets(fifth->data));
  EXPECT_EQ(h.state().EncodeWidth.load(), 426);
  auto sixth = h.Step(kSyncAckPlain);
  ASSERT_TRUE(sixth);
  EXPECT_FALSE(test::IsIdrWithParameterSets(sixth->data));
}

TEST(StreamH264, CaptureBufferIsReleasedBeforeTheFrameIsSent) {
  StreamHarness h(320, 240, 0);
  ASSERT_TRUE(h.connected());
  ASSERT_TRUE(h.CaptureQuadrants());
  h.StartPicture();
  ASSERT_TRUE(h.host().SendAck(kSyncAckScale2));
  // The picture was read (and scaled): the next capture may start although
  // the frame has not been taken off the link yet.
  EXPECT_TRUE(h.state().BufferFreeEvent.WaitFor(kIoMs));
  EXPECT_EQ(h.host().ReadFrame(FrameLayout::kPlain, kIoMs), ReadResult::kFrame);
  EXPECT_TRUE(h.FinishPicture());
}

// Planes the capture loop converted are what gets encoded (at the encoder's
// size only), and the picture stays held until x264 has read them.
TEST(StreamH264, EncodesTheCaptureLoopsPlanesOfItsOwnSize) {
  StreamHarness h(320, 240, 0);
  ASSERT_TRUE(h.connected());
  // BGRA says blue, the ready planes say red: red must come out.
  std::vector<uint8_t> red(320 * 240 * 3 / 2);
  std::fill(red.begin(), red.begin() + 320 * 240, 82);
  std::fill(red.begin() + 320 * 240, red.begin() + 320 * 240 * 5 / 4, 90);
  std::fill(red.begin() + 320 * 240 * 5 / 4, red.end(), 240);
  h.state().CaptureYuv = red.data();
  h.state().CaptureYuvSize = PackSize(320, 240);
  auto blue = [](std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); i += 4) b[i] = 255, b[i + 1] = 0, b[i + 2] = 0;
  };
  H264Decoder dec;
  auto frame = [&]() -> std::optional<DecodedPicture> {
    if (!h.Capture(blue)) return std::nullopt;
    h.StartPicture();
    RecordedFrame f;
    const bool sent = h.host().SendAck(kSyncAckPlain);
    const ReadResult r = h.host().ReadFrame(FrameLayout::kPlain, kIoMs, &f);
    if (!h.FinishPicture() || !sent || r != ReadResult::kFrame) return std::nullopt;
    return dec.Decode(f.data);
  };
  auto picture = frame();
  ASSERT_TRUE(picture) << dec.error();
  EXPECT_TRUE(h.state().BufferFreeEvent.IsSet());
  EXPECT_NEAR(picture->Y(160, 120), 82, 3);
  EXPECT_NEAR(picture->Cr(160, 120), 240, 3);
  // Planes of another size are ignored: the encoder converts the picture.
  h.state().CaptureYuvSize = PackSize(160, 120);
  picture = frame();
  ASSERT_TRUE(picture) << dec.error();
  EXPECT_NEAR(picture->Y(160, 120), 41, 3);
  EXPECT_NEAR(picture->Cb(160, 120), 240, 3);
}

TEST(StreamH264, BenchmarkModeEncodesWithoutTouchingTheLink) {
  StreamHarness h(320, 240, 0);
  ASSERT_TRUE(h.connected());
  h.state().BenchmarkMode = true;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(h.Capture([&](auto& b) { testing::PaintScreen(b, 320, 240, i); }));
    h.StartPicture();
    ASSERT_TRUE(h.FinishPicture());
  }
  EXPECT_EQ(h.state().Samples.load(), 5);
  EXPECT_EQ(h.stream().frames_sent(), 0u);
  EXPECT_TRUE(h.host().VideoSilentFor(100));
}

TEST(StreamH264, AnEncoderThatCannotOpenEndsTheThread) {
  StreamHarness h(322, 242, 0);
  ASSERT_TRUE(h.connected());
  // An odd encoded size is refused by the library.
  h.state().EncodeWidth = 321;
  h.stream().Start(false);
  ASSERT_TRUE(h.CaptureQuadrants());
  h.StartPicture();
  ASSERT_TRUE(h.host().SendAck(kSyncAckPlain));
  EXPECT_FALSE(h.FinishPicture());
  EXPECT_TRUE(h.host().VideoSilentFor(100));
  // The capture buffer stays taken: the capture loop waits from now on.
  EXPECT_FALSE(h.state().BufferFreeEvent.IsSet());
}

struct SettingCase {
  const char* name;
  std::optional<platform::HiveValue> value;
  bool want;
};

class OverlappingAcksSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(OverlappingAcksSetting, OnlyADwordOfOneTurnsItOn) {
  test::TempEnv env;
  const SettingCase& c = GetParam();
  if (c.value) {
    ASSERT_TRUE(platform::SettingsHive::User().Set(platform::kProductKey, "EnableOveralppingAcks", *c.value));
  }
  EXPECT_EQ(ReadOverlappingAcksSetting(), c.want);
}

platform::HiveValue Dword(uint32_t v) {
  return {platform::HiveType::kDword,
          {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
           static_cast<uint8_t>(v >> 24)}};
}

INSTANTIATE_TEST_SUITE_P(
    Values, OverlappingAcksSetting,
    ::testing::Values(SettingCase{"Missing", std::nullopt, false}, SettingCase{"DwordOne", Dword(1), true},
                      SettingCase{"DwordZero", Dword(0), false}, SettingCase{"DwordTwo", Dword(2), false},
                      SettingCase{"BinaryOne", platform::HiveValue{platform::HiveType::kBinary, {1, 0, 0, 0}}, false},
                      SettingCase{"StringOne", platform::HiveValue{platform::HiveType::kSz, {'1', 0, 0, 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cv::vidpump
