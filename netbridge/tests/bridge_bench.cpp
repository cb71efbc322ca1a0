// What the bridge costs a viewer, measured in one run on the same deskhost,
// vidpump, display (1920x1080) and picture size: a viewer on the LAN path
// (deskhost's ports, as the test viewer speaks them) beside a viewer through
// netbridge (our test peer on loopback, through a local prosody), and
// ffmpeg (x11grab + libx264 at vidpump's settings and 15 frames/s, no frame
// delay) on the same screen. Both streams' x264 options are printed; the
// ratio to ffmpeg is given only when they show the same encoder holding no
// picture back (exit 1 otherwise). Latency is from a screen change at a random moment to the
// decoded picture showing it, every frame decoded as it arrives. Through
// netbridge the peer is measured twice: asking for one frame at a time as
// the LAN viewer does (only the relay's 20 ms pause between frames left),
// and as a real viewer does, a FRAMEACK as each frame arrives on top of the
// two acks netbridge primes (two frames in flight).
// Uses the companions' fixed ports 16784 and 16785; run it alone.
//   netbridge_bridge_bench [seconds of frames, default 5] [latency samples, default 40]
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
#include "netbridge/tests/netbridge_hive.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/hex_text.h"
#include "tests/support/prosody_suite.h"
#include "tests/support/pulse_server.h"
#include "tests/support/screen_latency/screen_latency.h"
#include "tests/support/screen_paint/screen_paint.h"

namespace {

using cv::platform::MonotonicMs;
using namespace cv::test;
using cv::netbridge::test::PeerKind;
using cv::netbridge::test::ViewerPeer;
using cv::netbridge::test::ViewerPeerOptions;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameRate = 15;  // vidpump's pace at scale 1
constexpr int kFrameTimeoutMs = 5000;
// The square that changes: clear of the pointer, which sits mid-screen.
constexpr ChangeSquare kSquare{1200, 200, 200};

struct Figures {
  double fps = 0;
  LatencyStats latency;
};

// The latency samples first, then frames per second. `decoder` has seen
// every earlier frame of the stream; `next` gives the next frame's access
// unit (the viewer asks for more as it goes), false when the stream ended.
Figures Measure(const NextFrame& next, H264Decoder& decoder, const std::string& display, int samples, int seconds) {
  Figures f;
  f.latency = Summarise(MeasureChangeLatency(display, kSquare, samples, decoder, next));
  std::vector<uint8_t> au;
  const uint64_t start = MonotonicMs();
  int frames = 0;
  while (MonotonicMs() - start < static_cast<uint64_t>(seconds) * 1000) {
    if (!next(au)) break;
    ++frames;
  }
  f.fps = frames * 1000.0 / static_cast<double>(MonotonicMs() - start);
  return f;
}

Figures OverTheLan(uint16_t port, const std::string& display, int samples, int seconds, X264StreamSettings& settings) {
  Viewer viewer("127.0.0.1", port);
  auto reply = viewer.Authenticate(MakeAuthRequest(kDeskhostPassword, kWidth, kHeight));
  if (!reply || reply->result != cv::AUTH_RESULT_ACCEPTED || !viewer.OpenSessionLinks(20000)) {
    std::fprintf(stderr, "no LAN session\n");
    return {};
  }
  viewer.video_data().SetNoDelay(true);
  H264Decoder decoder;
  Figures f = Measure(ReadingSettings(
                          [&](std::vector<uint8_t>& au) {
                            if (!viewer.SendAck()) return false;
                            auto frame = viewer.ReadFrame(cv::FrameHeaderLayout::kPlain, kFrameTimeoutMs);
                            if (!frame) return false;
                            au = std::move(frame->data);
                            return true;
                          },
                          settings),
                      decoder, display, samples, seconds);
  viewer.CloseAll();
  return f;
}

struct BridgeFigures {
  Figures lock_step;  // one frame asked for at a time, as the LAN viewer
  Figures two_ahead;  // a frame asked for as each arrives, two in flight
};

BridgeFigures ThroughNetbridge(const ProsodyServer& prosody, const std::string& display, int samples, int seconds) {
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
  auto take = [&](std::vector<uint8_t>& au) {
    auto frame = peer.FrameAt(index, kFrameTimeoutMs);
    if (!frame) return false;
    ++index;
    au = std::move(frame->data);
    return true;
  };
  H264Decoder decoder;
  BridgeFigures f;
  f.lock_step =
      Measure([&](std::vector<uint8_t>& au) { return (index < 2 || peer.SendFrameAck(cv::kSyncAckPlain)) && take(au); },
              decoder, display, samples, seconds);
  peer.SendFrameAck(cv::kSyncAckPlain);
  f.two_ahead = Measure([&](std::vector<uint8_t>& au) { return take(au) && peer.SendFrameAck(cv::kSyncAckPlain); },
                        decoder, display, samples, seconds);
  peer.Logout();
  return f;
}

void PrintRow(const char* what, const char* unit, double lan, double bridge) {
  std::printf("  %-40s %10.2f %10.2f %+10.2f %s\n", what, lan, bridge, bridge - lan, unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 40;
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
  ScreenPainter background(host.display());
  background.Fill(0, 0, kWidth, kHeight, 0x808080);
  const double load_before = LoadAverage();

  X264StreamSettings vidpump_settings, ffmpeg_settings;
  const Figures lan = OverTheLan(host.port(), host.display(), samples, seconds, vidpump_settings);
  host.programs().WaitNoneRunning({"vidpump", "audpump"}, 15000);
  host.WaitIdle();
  const LatencyStats ffmpeg =
      Summarise(FfmpegChangeLatency(host.display(), kWidth, kHeight, kFrameRate, kSquare, samples, ffmpeg_settings));
  const BridgeFigures through = ThroughNetbridge(prosody, host.display(), samples, seconds);
  host.programs().WaitNoneRunning({"vidpump", "audpump"}, 15000);
  host.Stop();

  const Figures& bridge = through.lock_step;
  const Figures& ahead = through.two_ahead;
  std::printf(
      "netbridge against the LAN path, %dx%d, vidpump under Xvfb, peer on loopback; load average %.2f before,"
      " %.2f after\n",
      kWidth, kHeight, load_before, LoadAverage());
  std::printf("  %-40s %10s %10s %10s\n", "frames/s", "LAN", "netbridge", "added");
  PrintRow("one frame asked for at a time", "fps", lan.fps, bridge.fps);
  PrintRow("two in flight (the real viewer)", "fps", lan.fps, ahead.fps);
  if (lan.fps > 0 && bridge.fps > 0) {
    PrintRow("ask to whole frame (1000 / fps), one at a time", "ms", 1000 / lan.fps, 1000 / bridge.fps);
  }
  char title[140];
  std::snprintf(title, sizeof title, "\nscreen change at random moments to decoded picture, %dx%d at %d frames/s, ms",
                kWidth, kHeight, kFrameRate);
  const bool comparable = SameEncoderWithoutDelay(vidpump_settings, ffmpeg_settings);
  // A peer with another encoder, or one holding pictures back, gives no ratio.
  const LatencyStats reference = comparable ? ffmpeg : LatencyStats{};
  PrintLatencyHeading(title);
  PrintLatencyRow("LAN path (through deskhost)", lan.latency, reference);
  PrintLatencyRow("netbridge, one frame asked for at a time", bridge.latency, reference);
  PrintLatencyRow("netbridge, two in flight (real viewer)", ahead.latency, reference);
  PrintLatencyRow(comparable ? "ffmpeg x11grab + libx264, no frame delay" : "ffmpeg x11grab + libx264, NOT COMPARABLE",
                  ffmpeg, reference);
  std::printf("  %-40s %+8.1f %+8.1f\n", "netbridge added, one at a time", bridge.latency.median - lan.latency.median,
              bridge.latency.p95 - lan.latency.p95);
  std::printf("  %-40s %+8.1f %+8.1f\n", "netbridge added, two in flight", ahead.latency.median - lan.latency.median,
              ahead.latency.p95 - lan.latency.p95);
  std::printf("  %-40s %+8.1f %+8.1f\n", "of which the two primed acks", ahead.latency.median - bridge.latency.median,
              ahead.latency.p95 - bridge.latency.p95);
  return lan.fps > 0 && bridge.fps > 0 && comparable ? 0 : 1;
}
