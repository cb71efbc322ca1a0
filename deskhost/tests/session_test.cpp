// A viewer's session end to end: a real deskhost with the real vidpump (and
// ctrlagent) beside it under Xvfb, the test viewer on the other side.
// audpump is the real one once it is built, else a stand-in that speaks its
// link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/clock.h"
#include "platform/display_modes.h"
#include "platform/socket.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/x11_test_tools.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/link_squatter.h"
#include "tests/support/net_namespace.h"
#include "tests/support/screen_paint/screen_paint.h"
#include "tests/support/test_env.h"

namespace cv::test {
namespace {

constexpr const char* kPassword = kDeskhostPassword;
constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

// The X pointer's position, read with xdotool.
std::pair<int, int> PointerPosition(const std::string& display) {
  const std::string cmd = "DISPLAY=" + display + " xdotool getmouselocation --shell 2>/dev/null";
  FILE* out = ::popen(cmd.c_str(), "r");
  int x = -1, y = -1;
  char line[128];
  while (out && std::fgets(line, sizeof line, out)) {
    std::sscanf(line, "X=%d", &x);
    std::sscanf(line, "Y=%d", &y);
  }
  if (out) ::pclose(out);
  return {x, y};
}

// A TCP connection to 127.0.0.1:port made from 127.0.0.2, another local
// address than the viewer's.
platform::Socket ConnectFromOtherAddress(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return platform::Socket();
  }
  return platform::Socket(platform::UniqueFd(fd));
}

// CPU time (user + system, in clock ticks) a process has used so far.
long CpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

class SessionEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DeskhostOptions options;
    options.display_width = kWidth;
    options.display_height = kHeight;
    options.companions = {"vidpump", "ctrlagent", "audpump"};
    host_ = new DeskhostFixture(options);
    port_ = host_->port();
    ASSERT_TRUE(host_->Start());
  }
  static void TearDownTestSuite() { delete host_; }
  void TearDown() override {
    // Each test leaves nothing running behind it.
    EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump", "ctrlagent"}, 15000));
    EXPECT_TRUE(WaitIdle());
  }

  static bool WaitIdle() { return WaitNotBusy(port_); }

  // Authenticates for the host's size and opens the three connections.
  static std::unique_ptr<Viewer> StartSession(uint32_t optional_features = 0) {
    auto viewer = std::make_unique<Viewer>("127.0.0.1", port_);
    auto request = MakeAuthRequest(kPassword, 640, 480, optional_features);
    request.use_host_resolution = 1;
    auto reply = viewer->Authenticate(request);
    EXPECT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer->error();
    if (!reply || reply->result != AUTH_RESULT_ACCEPTED) return nullptr;
    EXPECT_TRUE(viewer->OpenSessionLinks()) << viewer->error();
    return viewer;
  }

  static inline DeskhostFixture* host_ = nullptr;
  static inline uint16_t port_ = 0;
};

TEST_F(SessionEndToEndTest, TheViewerSeesTheScreenAndMovesThePointerThenTheNextViewerGetsASession) {
  ScreenPainter painter(host_->display());
  ASSERT_TRUE(painter.ok());
  ASSERT_TRUE(painter.Fill(0, 0, kWidth / 2, kHeight, 0xE02020));
  ASSERT_TRUE(painter.Fill(kWidth / 2, 0, kWidth / 2, kHeight, 0x2020E0));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first viewer" : "second viewer");
    auto viewer = StartSession();
    ASSERT_TRUE(viewer);

    // Frames in lock step; the last one is decoded and compared.
    H264Decoder decoder;
    std::optional<DecodedPicture> picture;
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(viewer->SendAck());
      auto frame = viewer->ReadFrame(FrameHeaderLayout::kPlain, 15000);
      ASSERT_TRUE(frame) << "frame " << i << ": " << viewer->error();
      if (auto p = decoder.Decode(frame->data)) picture = p;
    }
    ASSERT_TRUE(picture) << decoder.error();
    EXPECT_EQ(host_->programs().Running("vidpump").size(), 1u);
    EXPECT_EQ(host_->programs().Running("audpump").size(), 1u);
    EXPECT_EQ(picture->width, kWidth);
    EXPECT_EQ(picture->height, kHeight);
    EXPECT_EQ(picture->RedLeftBlueRightProblem(100), "");

    // The audio stream is relayed as it comes.
    auto format = viewer->ReadAudioFormat(10000);
    ASSERT_TRUE(format) << viewer->error();

    // A pointer move lands where the viewer pointed.
    const int x = 300 + 200 * round, y = 400 + 100 * round;
    ASSERT_TRUE(viewer->SendControl(CONTROL_MSG_MOUSEMOVE, 0, static_cast<uint32_t>(y) << 16 | x));
    ASSERT_TRUE(viewer->SendAck());
    ASSERT_TRUE(viewer->ReadFrame(FrameHeaderLayout::kPlain, 15000));
    std::pair<int, int> at;
    const uint64_t deadline = platform::MonotonicMs() + 5000;
    do {
      at = PointerPosition(host_->display());
    } while ((std::abs(at.first - x) > 2 || std::abs(at.second - y) > 2) && platform::MonotonicMs() < deadline &&
             (platform::SleepMs(50), true));
    EXPECT_NEAR(at.first, x, 2);
    EXPECT_NEAR(at.second, y, 2);

    // The viewer leaves: every companion goes and the server is free again.
    viewer->CloseAll();
    EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 15000));
    EXPECT_TRUE(WaitIdle());
  }
}

// vidpump killed outright restores nothing; deskhost puts the display back
// to the mode it had before the session, so the next session does not take
// the viewer's size as the user's.
TEST_F(SessionEndToEndTest, TheDisplayModeComesBackWhenVidpumpIsKilled) {
  ASSERT_TRUE(AddMode(host_->display(), 1024, 768));
  auto config = platform::DisplayConfig::Open(host_->display());
  ASSERT_TRUE(config);
  auto width = [&] {
    auto mode = (*config)->CurrentMode();
    return mode ? mode->width : 0;
  };
  auto viewer = std::make_unique<Viewer>("127.0.0.1", port_);
  auto reply = viewer->Authenticate(MakeAuthRequest(kPassword, 1024, 768));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED);
  ASSERT_TRUE(viewer->OpenSessionLinks()) << viewer->error();
  ASSERT_TRUE(viewer->SendAck());
  ASSERT_TRUE(viewer->ReadFrame(FrameHeaderLayout::kPlain, 15000)) << viewer->error();
  ASSERT_EQ(width(), 1024) << "vidpump switched the display";

  const auto pids = host_->programs().Running("vidpump");
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGKILL);
  EXPECT_TRUE(viewer->WaitVideoDataClosed(15000));
  const uint64_t deadline = platform::MonotonicMs() + 15000;
  while (width() != kWidth && platform::MonotonicMs() < deadline) platform::SleepMs(50);
  EXPECT_EQ(width(), kWidth);
  viewer->CloseAll();
  SetMode(host_->display(), kWidth, kHeight);
}

TEST_F(SessionEndToEndTest, OnlyTheAuthenticatedAddressMayOpenTheSessionConnections) {
  auto viewer = std::make_unique<Viewer>("127.0.0.1", port_);
  auto reply = viewer->Authenticate(MakeAuthRequest(kPassword, 640, 480));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED);
  // Someone else is first on the viewer's ports: turned away at once.
  platform::Socket intruder;
  for (int i = 0; i < 100 && !intruder.valid(); ++i) {
    intruder = ConnectFromOtherAddress(static_cast<uint16_t>(port_ + 1));
    if (!intruder.valid()) platform::SleepMs(20);
  }
  ASSERT_TRUE(intruder.valid());
  EXPECT_TRUE(viewer->WaitClosed(intruder, 5000)) << "the other address is closed";
  // The viewer's own connections still get the session.
  ASSERT_TRUE(viewer->OpenSessionLinks());
  ASSERT_TRUE(viewer->SendAck());
  EXPECT_TRUE(viewer->ReadFrame(FrameHeaderLayout::kPlain, 15000)) << viewer->error();
  viewer->CloseAll();
}

TEST_F(SessionEndToEndTest, TheFirstConnectionToTheVideoPortIsAlwaysTheControlOne) {
  auto viewer = std::make_unique<Viewer>("127.0.0.1", port_);
  auto reply = viewer->Authenticate(MakeAuthRequest(kPassword, 640, 480));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED);
  // The viewer means its first connection for video data: it is still taken
  // as the control one, and frames come on the second.
  ASSERT_TRUE(viewer->OpenVideoControl(10000));
  ASSERT_TRUE(viewer->OpenVideoData(10000));
  ASSERT_TRUE(viewer->OpenAudio(10000));
  ASSERT_TRUE(viewer->SendAck());
  EXPECT_TRUE(viewer->ReadFrame(FrameHeaderLayout::kPlain, 15000)) << viewer->error();
  uint8_t b;
  EXPECT_FALSE(viewer->video_control().WaitReadable(500).value()) << "nothing comes on the control one";
  viewer->CloseAll();
  (void)b;
}

TEST_F(SessionEndToEndTest, AnIdleSessionDoesNotSpinAndClosingTheAudioConnectionEndsIt) {
  auto viewer = StartSession();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(viewer->SendAck());
  ASSERT_TRUE(viewer->ReadFrame(FrameHeaderLayout::kPlain, 15000));
  // No acks now: vidpump waits, the relay has nothing to do but the audio.
  const int pid = host_->deskhost().process().pid();
  const long before = CpuTicks(pid);
  platform::SleepMs(2000);
  const long used = CpuTicks(pid) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "deskhost used " << used << " ticks in 2 s";

  // The audio connection is never read: its close must still end the session.
  viewer->audio().Close();
  EXPECT_TRUE(viewer->WaitVideoDataClosed(10000));
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 15000));
  viewer->CloseAll();
}

TEST_F(SessionEndToEndTest, AViewerThatOpensItsConnectionsLateStillGetsItsSession) {
  Viewer viewer("127.0.0.1", port_);
  auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 640, 480));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED);
  platform::SleepMs(4000);
  ASSERT_TRUE(viewer.OpenVideoControl(5000));
  platform::SleepMs(2000);
  ASSERT_TRUE(viewer.OpenVideoData(5000));
  ASSERT_TRUE(viewer.OpenAudio(5000));
  ASSERT_TRUE(viewer.SendAck());
  EXPECT_TRUE(viewer.ReadFrame(FrameHeaderLayout::kPlain, 15000)) << viewer.error();
  viewer.CloseAll();
}

TEST_F(SessionEndToEndTest, AViewerThatNeverOpensItsConnectionsIsGivenUp) {
  Viewer viewer("127.0.0.1", port_);
  auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 640, 480));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED);
  const uint64_t start = platform::MonotonicMs();
  EXPECT_TRUE(WaitIdle());
  const uint64_t waited = platform::MonotonicMs() - start;
  EXPECT_GE(waited, 10000u);
  EXPECT_LE(waited, 20000u);
  EXPECT_TRUE(host_->programs().Running("vidpump").empty()) << "no companion was started";
}

TEST_F(SessionEndToEndTest, AViewerThatVanishesWithoutClosingEndsItsSession) {
  RemoteHost remote;
  if (!remote.ok()) GTEST_SKIP() << "needs root for a network namespace";
  std::unique_ptr<Viewer> viewer;
  ASSERT_TRUE(remote.InNamespace([&] {
    viewer = std::make_unique<Viewer>(remote.host_addr(), port_);
    auto request = MakeAuthRequest(kPassword, 640, 480);
    auto reply = viewer->Authenticate(request);
    ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer->error();
    ASSERT_TRUE(viewer->OpenSessionLinks()) << viewer->error();
  }));
  ASSERT_TRUE(viewer->SendAck());
  ASSERT_TRUE(viewer->ReadFrame(FrameHeaderLayout::kPlain, 15000)) << viewer->error();
  ASSERT_FALSE(host_->programs().Running("vidpump").empty());
  remote.CutLink();
  // Nobody closes anything: deskhost must notice the silence by itself.
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 40000));
  EXPECT_TRUE(WaitIdle());
}

TEST_F(SessionEndToEndTest, AnInputOnlySessionGoesToCtrlagentAndEndsWhenTheViewerLeaves) {
  Viewer viewer("127.0.0.1", port_);
  auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 640, 480, 0, FEATURE_ORLC_MODE));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED);
  // Port+3 is listened on before the viewer is told it was accepted: its one
  // connection goes there at once, to the ctrlagent it is handed to, which
  // takes only the viewer's address. The heartbeat says ctrlagent has it.
  auto connected = platform::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port_ + 3), 1000);
  ASSERT_TRUE(connected) << connected.error();
  platform::Socket agent = std::move(*connected);
  uint8_t heartbeat[ControlMessage::kSize];
  ASSERT_TRUE(agent.WaitReadable(5000).value());
  ASSERT_TRUE(agent.RecvAll(heartbeat, sizeof heartbeat));
  EXPECT_EQ(ControlMessage::Decode(wire::Bytes(heartbeat, sizeof heartbeat))->type, CONTROL_MSG_HEARTBEAT);
  EXPECT_TRUE(host_->programs().Running("vidpump").empty());
  EXPECT_EQ(host_->programs().Running("ctrlagent").size(), 1u);
  // Busy while it lasts.
  auto second = ExchangeRaw("127.0.0.1", port_, AuthRequestBytes(MakeAuthRequest(kPassword, 8, 8)), 5000);
  ASSERT_EQ(second.reply.size(), AuthReply::kSize);
  EXPECT_EQ(second.reply[4], AUTH_RESULT_BUSY);
  agent.Close();
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"ctrlagent"}, 15000));
  // deskhost listened on Port+3 before it answered and handed the listener
  // over: a copy of its own would hold a viewer's connection with no one to
  // accept it once ctrlagent has gone. (ctrlagent's descriptors close a
  // moment after it no longer counts as running.)
  const uint64_t free_by = platform::MonotonicMs() + 3000;
  while (WaitingConnections(port_ + 3) != -1 && platform::MonotonicMs() < free_by) platform::SleepMs(20);
  EXPECT_EQ(WaitingConnections(port_ + 3), -1) << "nothing listens on Port+3 after the session";
}

// Another local user listening first on Port+3 used to make ctrlagent's own
// listen fail after the viewer had been told it was accepted: that user got
// the viewer's connection and every key it typed. The viewer is told the
// server is busy, the log says why, and once the port is free input-only
// sessions go to ctrlagent again.
TEST_F(SessionEndToEndTest, AnotherUserListeningFirstOnTheInputPortGetsNoneOfTheViewersKeys) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const auto input_only = MakeAuthRequest(kPassword, 640, 480, 0, FEATURE_ORLC_MODE);
  {
    LinkSquatter squatter("listen-all", 3000, {port_ + 3});
    ASSERT_EQ(squatter.Line(), "listening\n");
    Viewer viewer("127.0.0.1", port_);
    auto reply = viewer.Authenticate(input_only);
    ASSERT_TRUE(reply) << viewer.error();
    EXPECT_EQ(reply->result, AUTH_RESULT_BUSY);
    // What a viewer told it was accepted does next: its keys.
    if (reply->result == AUTH_RESULT_ACCEPTED) {
      if (auto agent = platform::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port_ + 3), 2000)) {
        for (uint32_t key : {0x41u, 0x42u}) {
          const auto down = ControlMessage{CONTROL_MSG_KEYDOWN, key, 0}.Encode();
          agent->SendAll(down.data(), down.size());
        }
      }
    }
    viewer.CloseAll();
    EXPECT_EQ(squatter.Line(), "connections 0 bytes 0\n") << "the other user got none of them";
  }
  EXPECT_TRUE(
      WaitForText(host_->log_path(), "session port " + std::to_string(port_ + 3) + " cannot be listened on", 3000));
  EXPECT_TRUE(host_->programs().Running("ctrlagent").empty());
  ASSERT_TRUE(host_->programs().WaitNoneRunning({"ctrlagent"}, 15000));
  ASSERT_TRUE(WaitIdle());
  // Free again: the next input-only viewer gets ctrlagent's heartbeat.
  Viewer viewer("127.0.0.1", port_);
  auto reply = viewer.Authenticate(input_only);
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
  auto agent = platform::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port_ + 3), 5000);
  ASSERT_TRUE(agent) << agent.error();
  uint8_t heartbeat[ControlMessage::kSize];
  ASSERT_TRUE(agent->WaitReadable(5000).value());
  ASSERT_TRUE(agent->RecvAll(heartbeat, sizeof heartbeat));
  EXPECT_EQ(ControlMessage::Decode(wire::Bytes(heartbeat, sizeof heartbeat))->type, CONTROL_MSG_HEARTBEAT);
  agent->Close();
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"ctrlagent"}, 15000));
}

}  // namespace
}  // namespace cv::test
