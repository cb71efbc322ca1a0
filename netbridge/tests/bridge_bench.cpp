// What the bridge costs a viewer, measured in one run on the same deskhost,
// vidpump, display and picture size: a viewer on the LAN path (deskhost's
// ports, as the test viewer speaks them) beside a viewer through netbridge
// (our test peer on loopback, through a local prosody). Both ask for one
// frame at a time (a SyncAck, a FRAMEACK) and wait for it; the peer then
// also asks for each next frame as one arrives, keeping two in flight as
// netbridge does at the start. Printed: frames per second and the time from a
// screen change to the decoded picture showing it, their ratio and difference.
// Uses the companions' fixed ports 16784 and 16785; run it alone.
//   netbridge_bridge_bench [seconds of frames, default 5] [latency samples, default 30]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/wire_media.h"
#include "deskhost/server/account_cipher.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "netbridge/tests/peer/viewer_peer.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/hex_text.h"
#include "tests/support/prosody_suite.h"
#include "tests/support/pulse_server.h"
#include "tests/support/screen_paint/screen_paint.h"

namespace {

using cv::platform::MonotonicMs;
using namespace cv::test;
using cv::netbridge::test::PeerKind;
using cv::netbridge::test::ViewerPeer;
using cv::netbridge::test::ViewerPeerOptions;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kFrameTimeoutMs = 5000;

uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// A viewer's video: the next frame's H.264 access unit (the viewer asks for
// more as it goes), or false when the stream ended.
using NextFrame = std::function<bool(std::vector<uint8_t>* au)>;

struct Figures {
  double fps = 0;
  std::vector<double> latency_ms;
  int frames_to_show = 0;  // over all samples
  double FramesToShow() const {
    return latency_ms.empty() ? 0 : frames_to_show / static_cast<double>(latency_ms.size());
  }
  double Median() const {
    if (latency_ms.empty()) return 0;
    std::vector<double> v = latency_ms;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  double Mean() const {
    double sum = 0;
    for (double x : latency_ms) sum += x;
    return latency_ms.empty() ? 0 : sum / static_cast<double>(latency_ms.size());
  }
  double P95() const {
    if (latency_ms.empty()) return 0;
    std::vector<double> v = latency_ms;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
  }
};

// The latency samples first (a square changes colour; frames are taken until
// the decoder shows the new colour there), then frames per second.
// `decoder` has seen every earlier frame of the stream.
Figures Measure(const NextFrame& next, cv::test::H264Decoder& decoder, ScreenPainter& painter, int samples,
                int seconds) {
  Figures f;
  std::vector<uint8_t> au;
  const int x = kWidth / 2 - 100, y = kHeight / 2 - 100, side = 200;
  // The first two changes only bring the stream and the decoder up.
  for (int s = -2; s < samples; ++s) {
    const bool red = s % 2 == 0;
    painter.Fill(x, y, side, side, red ? 0xE02020 : 0x2020E0);
    const uint64_t t0 = NowUs();
    const uint64_t give_up = MonotonicMs() + 5000;
    int asked = 0;
    for (;;) {
      if (MonotonicMs() >= give_up || !next(&au)) return f;
      ++asked;
      auto picture = decoder.Decode(au);
      if (!picture) continue;
      const auto c = picture->MeanRgb(x + 20, y + 20, side - 40, side - 40);
      if (red ? (c.r > 160 && c.b < 90) : (c.b > 160 && c.r < 90)) {
        if (s >= 0) {
          f.latency_ms.push_back(static_cast<double>(NowUs() - t0) / 1000.0);
          f.frames_to_show += asked;
        }
        break;
      }
    }
  }
  const uint64_t start = MonotonicMs();
  int frames = 0;
  while (MonotonicMs() - start < static_cast<uint64_t>(seconds) * 1000) {
    if (!next(&au)) break;
    ++frames;
  }
  f.fps = frames * 1000.0 / static_cast<double>(MonotonicMs() - start);
  return f;
}

Figures OverTheLan(uint16_t port, ScreenPainter& painter, int samples, int seconds) {
  Viewer viewer("127.0.0.1", port);
  auto reply = viewer.Authenticate(MakeAuthRequest(kDeskhostPassword, kWidth, kHeight));
  if (!reply || reply->result != cv::AUTH_RESULT_ACCEPTED || !viewer.OpenSessionLinks(20000)) {
    std::fprintf(stderr, "no LAN session\n");
    return {};
  }
  viewer.video_data().SetNoDelay(true);
  cv::test::H264Decoder decoder;
  Figures f = Measure(
      [&](std::vector<uint8_t>* au) {
        if (!viewer.SendAck()) return false;
        auto frame = viewer.ReadFrame(cv::FrameHeaderLayout::kPlain, kFrameTimeoutMs);
        if (!frame) return false;
        *au = std::move(frame->data);
        return true;
      },
      decoder, painter, samples, seconds);
  viewer.CloseAll();
  return f;
}

struct BridgeFigures {
  Figures lock_step;  // one frame asked for at a time, as the LAN viewer
  Figures two_ahead;  // a frame asked for as each arrives, two in flight
};

BridgeFigures ThroughNetbridge(const ProsodyServer& prosody, ScreenPainter& painter, int samples, int seconds) {
  ViewerPeerOptions o;
  o.password = kXmppPassword;
  o.domain = prosody.domain();
  o.server_port = prosody.port();
  o.ca_file = prosody.ca_file();
  ViewerPeer peer(o);
  const std::string to = std::string(kXmppUser) + "@" + prosody.domain() + "/cvr";
  if (!peer.Login()) {
    std::fprintf(stderr, "the peer cannot log in\n");
    return {};
  }
  for (PeerKind k : {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}) peer.Open(k, to);
  for (PeerKind k : {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}) {
    if (!peer.WaitInProgress(k, 20000)) {
      std::fprintf(stderr, "no session through netbridge\n");
      return {};
    }
  }
  peer.SendAuthRequest(kDeskhostPassword, kWidth, kHeight);
  if (!peer.WaitLinkReports(1, 20000) || peer.LinkReports()[0].accepted != 1) {
    std::fprintf(stderr, "netbridge's handshake failed\n");
    return {};
  }
  // netbridge asks for the first two frames unprompted.
  size_t index = 0;
  auto take = [&](std::vector<uint8_t>* au) {
    auto frame = peer.FrameAt(index, kFrameTimeoutMs);
    if (!frame) return false;
    ++index;
    *au = std::move(frame->data);
    return true;
  };
  cv::test::H264Decoder decoder;
  BridgeFigures f;
  f.lock_step = Measure(
      [&](std::vector<uint8_t>* au) { return (index < 2 || peer.SendFrameAck(cv::kSyncAckPlain)) && take(au); },
      decoder, painter, samples, seconds);
  peer.SendFrameAck(cv::kSyncAckPlain);
  f.two_ahead = Measure([&](std::vector<uint8_t>* au) { return take(au) && peer.SendFrameAck(cv::kSyncAckPlain); },
                        decoder, painter, samples, seconds);
  peer.Logout();
  return f;
}

void PrintRow(const char* what, const char* unit, double lan, double bridge) {
  std::printf("  %-38s %10.2f %10.2f %+10.2f %s\n", what, lan, bridge, bridge - lan, unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 30;
  cv::platform::IgnoreSigpipe();

  ProsodyServer prosody;
  if (!prosody.started() || !prosody.Register(kXmppUser, kXmppPassword)) {
    std::fprintf(stderr, "prosody: %s\n", prosody.error().c_str());
    return 1;
  }
  const std::string mail = std::string(kXmppUser) + "@" + prosody.domain();
  const auto stored = cv::deskhost::EncryptAccountPassword(mail, kXmppPassword);
  DeskhostOptions options;
  options.display_width = kWidth;
  options.display_height = kHeight;
  options.companions = {"vidpump", "audpump", "netbridge"};
  options.hive_lines.push_back("\"ProxyMail\" sz \"" + mail + "\"");
  options.hive_lines.push_back("\"ProxyPW\" binary " + HexText(*stored));
  options.hive_extra = NetbridgeHiveSection(prosody.port(), prosody.ca_file());
  DeskhostFixture host(options);
  if (!host.error().empty()) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  PulseServer pulse;
  if (!pulse.started()) {
    std::fprintf(stderr, "PulseAudio: %s\n", pulse.error().c_str());
    return 1;
  }
  host.env().Set("PULSE_SERVER", pulse.address());
  if (!host.Start()) return std::fprintf(stderr, "deskhost does not serve\n"), 1;
  if (!WaitForText(host.log_path(), "netbridge logged...", 30000)) {
    return std::fprintf(stderr, "netbridge did not log in\n%s", host.Log().c_str()), 1;
  }
  ScreenPainter painter(host.display());
  painter.Fill(0, 0, kWidth, kHeight, 0x808080);

  const Figures lan = OverTheLan(host.port(), painter, samples, seconds);
  host.programs().WaitNoneRunning({"vidpump", "audpump"}, 15000);
  host.WaitIdle();
  const BridgeFigures through = ThroughNetbridge(prosody, painter, samples, seconds);
  host.programs().WaitNoneRunning({"vidpump", "audpump"}, 15000);
  host.Stop();

  const Figures& bridge = through.lock_step;
  std::printf("netbridge against the LAN path, %dx%d, vidpump under Xvfb, peer on loopback\n", kWidth, kHeight);
  std::printf("one frame asked for at a time on both paths:\n");
  std::printf("  %-38s %10s %10s %10s\n", "", "LAN", "netbridge", "added");
  PrintRow("frames/s", "fps", lan.fps, bridge.fps);
  if (lan.fps > 0 && bridge.fps > 0) {
    PrintRow("ask to whole frame (1000 / fps)", "ms", 1000 / lan.fps, 1000 / bridge.fps);
  }
  PrintRow("screen change to decoded, mean", "ms", lan.Mean(), bridge.Mean());
  PrintRow("screen change to decoded, median", "ms", lan.Median(), bridge.Median());
  PrintRow("screen change to decoded, p95", "ms", lan.P95(), bridge.P95());
  std::printf("  samples: %zu/%zu latencies\n", lan.latency_ms.size(), bridge.latency_ms.size());
  // vidpump encodes the picture it captured before the ask came, so a change
  // may wait one or two whole frames more, by when the asks come.
  PrintRow("frames until a change shows, mean", "", lan.FramesToShow(), bridge.FramesToShow());
  if (lan.fps > 0) std::printf("  netbridge frame rate / LAN frame rate: %.1f%%\n", 100.0 * bridge.fps / lan.fps);
  const Figures& ahead = through.two_ahead;
  std::printf("netbridge with two frames in flight (a frame asked for as each arrives):\n");
  std::printf("  %.2f fps (%.1f%% of the LAN path's), screen change to decoded %.2f ms mean, %.2f median, %.2f p95,"
              " %.2f frames\n",
              ahead.fps, lan.fps > 0 ? 100.0 * ahead.fps / lan.fps : 0.0, ahead.Mean(), ahead.Median(), ahead.P95(),
              ahead.FramesToShow());
  return lan.fps > 0 && bridge.fps > 0 ? 0 : 1;
}
