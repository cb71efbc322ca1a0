// The Proxy against the real deskhost with the real vidpump and audpump under
// Xvfb and a private PulseAudio: the peer's AuthRequest, the LinkReports, the
// frames it is sent and the input it sends, as a viewer on the Internet
// would see them through netbridge.
#include <gtest/gtest.h>

#include <cstdio>

#include "deskhost/tests/viewer/viewer_client.h"
#include "netbridge/tests/proxy_test_support.h"
#include "platform/clock.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/pulse_server.h"
#include "tests/support/screen_paint/screen_paint.h"

namespace cv::netbridge::test {
namespace {

constexpr const char* kPassword = cv::test::kDeskhostPassword;
constexpr int kWidth = 800;
constexpr int kHeight = 600;

// The request asks for 640x480, but use_host_resolution is set, so the decoded pictures are
// checked against the display's 800x600 instead.
std::vector<uint8_t> AuthRequestFor(const std::string& password) {
  auto request = cv::test::MakeAuthRequest(password, 640, 480);
  request.use_host_resolution = 1;
  const auto b = request.Encode();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Where xdotool sees the X pointer.
std::pair<int, int> Pointer(const std::string& display) {
  // xdotool prints "x:N y:N ..."; the first two numbers are parsed.
  FILE* out = ::popen(("DISPLAY=" + display + " xdotool getmouselocation 2>/dev/null").c_str(), "r");
  int x = -1, y = -1;
  if (out) {
    // If popen fails or the output does not parse, the result is -1,-1, which never lies within 2
    // pixels of a target.
    if (std::fscanf(out, "x:%d y:%d", &x, &y) != 2) x = y = -1;
    ::pclose(out);
  }
  return {x, y};
}

class ProxyDeskhostTest : public ::testing::Test {
 protected:
  // One deskhost and one PulseAudio server serve every test in the suite. Both are allocated here
  // and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    cv::test::DeskhostOptions options;
    options.display_width = kWidth;
    options.display_height = kHeight;
    options.companions = {"vidpump", "audpump"};  // with cvmsgbox beside audpump
    host_ = new cv::test::DeskhostFixture(options);
    ASSERT_EQ(host_->error(), "");
    pulse_ = new cv::test::PulseServer();
    ASSERT_TRUE(pulse_->started()) << pulse_->error();
    // deskhost hands its environment on to audpump.
    host_->env().Set("PULSE_SERVER", pulse_->address());
    // Set before Start, so the environment deskhost hands to its companions already carries these
    // values.
    host_->env().Set("CV_MSGBOX_RECORD", host_->env().Path("boxes.txt"));
    ASSERT_TRUE(host_->Start());
    port_ = host_->port();
  }
  static void TearDownTestSuite() {
    delete host_;
    delete pulse_;
  }
  // Each test's Proxy is pointed at the ports that EndpointsFor derives from deskhost's port.
  void SetUp() override { proxy_.SetLinkEndpoints(PipeStartRecord::EndpointsFor(port_)); }
  // After the Proxy shuts down, the companions must exit and deskhost must go idle within 15000,
  // so the next test finds no session left over.
  void TearDown() override {
    proxy_.Shutdown();
    EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 15000));
    EXPECT_TRUE(host_->WaitIdle());
  }

  static inline cv::test::DeskhostFixture* host_ = nullptr;
  static inline cv::test::PulseServer* pulse_ = nullptr;
  static inline uint16_t port_ = 0;

  RecordingPeer peer_;
  Proxy proxy_{nullptr, nullptr, &peer_};
};

// The painter fills the left half 0xE02020 and the right half 0x2020E0. RedLeftBlueRightProblem
// returns an empty string when the decoded picture shows that split.
TEST_F(ProxyDeskhostTest, ThePeerSeesTheScreenAndMovesThePointerThenTheNextPeerGetsIn) {
  cv::test::ScreenPainter painter(host_->display());
  ASSERT_TRUE(painter.ok());
  ASSERT_TRUE(painter.Fill(0, 0, kWidth / 2, kHeight, 0xE02020));
  ASSERT_TRUE(painter.Fill(kWidth / 2, 0, kWidth / 2, kHeight, 0x2020E0));

  // The second round checks that a new peer gets in after the first peer's tear-down, on the same
  // Proxy and deskhost.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first peer" : "second peer");
    // These counts are the indices where this round's reports and frames begin, after those of the
    // earlier round.
    const size_t reports = peer_.control_count();
    const size_t frames = peer_.frame_count();
    // The peer's call: its session accepted; the AuthRequest may come
    // before the session is in progress.
    proxy_.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
    Deliver(proxy_, AuthRequestFor(kPassword));
    proxy_.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
    auto handshake = peer_.Report(reports, 15000);
    ASSERT_TRUE(handshake) << host_->Log();
    EXPECT_EQ(handshake->kind, kLinkReportHandshake);
    EXPECT_EQ(handshake->answered, 1);
    EXPECT_EQ(handshake->accepted, 1);

    // Two frames without asking, then one per acknowledgement.
    cv::test::H264Decoder decoder;
    std::optional<cv::test::DecodedPicture> picture;
    // Frames 0 and 1 arrive unasked. From i=2, each FRAMEACK releases one more frame, so i=2 waits
    // for frame frames+2. Sequence numbers start again at 0 for each peer.
    for (size_t i = 0; i < 10; ++i) {
      if (i >= 2) Deliver(proxy_, ControlRecord(CONTROL_MSG_FRAMEACK, kSyncAckPlain));
      auto frame = peer_.Frame(frames + i, 15000);
      ASSERT_TRUE(frame) << "frame " << i;
      auto header = RVideoFrameHeader::Decode(*frame);
      ASSERT_TRUE(header);
      EXPECT_EQ(header->sequence, i);
      ASSERT_EQ(header->length + RVideoFrameHeader::kSize, frame->size());
      // Decode can yield no picture for a given frame. The last picture decoded is kept.
      if (auto p = decoder.Decode(frame->data() + RVideoFrameHeader::kSize, header->length)) picture = p;
    }
    ASSERT_TRUE(picture) << decoder.error();
    EXPECT_EQ(picture->width, kWidth);
    EXPECT_EQ(picture->height, kHeight);
    EXPECT_EQ(picture->RedLeftBlueRightProblem(50), "");

    // audpump's format follows the handshake's report.
    auto format = peer_.Report(reports + 1, 15000);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->kind, kLinkReportAudioFormat);
    EXPECT_EQ(format->sample_rate, 48000u);
    EXPECT_EQ(format->frame_size, 480u);
    EXPECT_TRUE(peer_.WaitAudio(5, 15000));

    // Input moves the X pointer.
    const int x = 200 + 100 * round, y = 300 + 50 * round;
    // y goes in the high 16 bits and x in the low 16. For example, round 0 gives 300<<16|200,
    // which is 0x012C00C8.
    Deliver(proxy_, ControlRecord(CONTROL_MSG_MOUSEMOVE, 0, static_cast<uint32_t>(y) << 16 | x));
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto at = Pointer(host_->display());
          return std::abs(at.first - x) <= 2 && std::abs(at.second - y) <= 2;
        },
        5000))
        << Pointer(host_->display()).first << "," << Pointer(host_->display()).second;

    // The tear-down ends deskhost's session and hangs the call up once.
    const int hangups = peer_.hangups();
    proxy_.CloseLinks();
    // CloseLinks must post exactly one hang-up for the call.
    EXPECT_EQ(peer_.hangups(), hangups + 1);
    EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 15000));
    EXPECT_TRUE(host_->WaitIdle());
  }
}

TEST_F(ProxyDeskhostTest, AWrongPasswordIsReportedAndTheCallHungUpASecondLater) {
  // This test sends no IncomingAccepted event. The request comes in before the session is reported
  // in progress.
  Deliver(proxy_, AuthRequestFor("not the password"));
  proxy_.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  auto report = peer_.Report(0, 15000);
  // The time is taken as soon as the refusal report arrives, and the hang-up is measured from this
  // point.
  const uint64_t reported = platform::MonotonicMs();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->answered, 1);
  EXPECT_EQ(report->accepted, 0);
  ASSERT_TRUE(peer_.WaitHangups(1, 5000));
  // The hang-up must come at least 800 ms after the report.
  EXPECT_GE(platform::MonotonicMs() - reported, 800u);
  EXPECT_TRUE(WaitUntil([this] { return !proxy_.in_progress(); }, 5000));
  EXPECT_FALSE(proxy_.connected());
}

}  // namespace
}  // namespace cv::netbridge::test
