// What deskhost's relay costs a session, measured in one run:
//  1. a frame pump (vidpump's link with nothing behind it), straight to the
//     viewer versus through deskhost: lock-step frames per second and the
//     round trip from SyncAck to the whole frame;
//  2. the real vidpump under Xvfb at 1920x1080 and 15 frames/s, straight
//     versus through deskhost, beside ffmpeg (x11grab + libx264 at the same
//     settings and pacing, no frame delay) on the same screen: the latency
//     from a screen change at a random moment to the viewer decoding it
//     (every frame decoded as it arrives), and vidpump's frames per second.
//     Both streams' x264 options are printed; the ratio to ffmpeg is given
//     only when they show the same encoder holding no picture back (exit 1
//     otherwise).
// Uses the companions' fixed ports 16784 and 16785; run it alone.
//   deskhost_relay_bench [frames for part 1, default 3000] [latency samples, default 60]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/wire_media.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/socket.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/screen_latency/screen_latency.h"
#include "tests/support/screen_paint/screen_paint.h"
#include "tests/support/test_env.h"

namespace {

using cv::platform::MonotonicMs;
using cv::platform::Socket;
using namespace cv::test;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameRate = 15;  // vidpump's pace at scale 1
constexpr int kFpsSeconds = 5;
// The square that changes: clear of the pointer, which sits mid-screen.
constexpr ChangeSquare kSquare{1200, 200, 200};

uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// One lock-step exchange on a video link: a SyncAck out, one plain frame in.
bool Exchange(Socket& video, std::vector<uint8_t>& buffer) {
  const auto ack = cv::SyncAck{}.Encode();
  if (!video.SendAll(ack.data(), ack.size())) return false;
  uint8_t header[4];
  if (!video.RecvAll(header, sizeof header)) return false;
  auto h = cv::FrameHeader::Decode(cv::wire::Bytes(header, 4), cv::FrameHeaderLayout::kPlain);
  if (!h) return false;
  buffer.resize(static_cast<size_t>(h->size));
  return video.RecvAll(buffer.data(), buffer.size()).ok();
}

// Round trips in microseconds.
std::vector<double> RoundTrips(Socket& video, int frames) {
  std::vector<double> rtt;
  std::vector<uint8_t> buffer;
  for (int i = 0; i < frames; ++i) {
    const uint64_t t0 = NowUs();
    if (!Exchange(video, buffer)) break;
    rtt.push_back(static_cast<double>(NowUs() - t0));
  }
  return rtt;
}

double FramesPerSecond(Socket& video, int seconds) {
  std::vector<uint8_t> buffer;
  const uint64_t start = MonotonicMs();
  int frames = 0;
  while (MonotonicMs() - start < static_cast<uint64_t>(seconds) * 1000) {
    if (!Exchange(video, buffer)) break;
    ++frames;
  }
  return frames * 1000.0 / static_cast<double>(MonotonicMs() - start);
}

// Screen change to decoded picture on a lock-step video link, in ms; the
// stream's x264 settings read into `settings`.
std::vector<double> Latencies(Socket& video, const std::string& display, int samples, X264StreamSettings& settings) {
  H264Decoder decoder;
  return MeasureChangeLatency(
      display, kSquare, samples, decoder,
      ReadingSettings([&video](std::vector<uint8_t>& au) { return Exchange(video, au); }, settings));
}

struct Links {
  Socket listener, control, video;
  bool Accept(uint16_t port) {
    auto l = Socket::Listen("127.0.0.1", port);
    if (!l) return false;
    listener = std::move(*l);
    for (Socket* s : {&control, &video}) {
      auto ready = listener.WaitReadable(20000);
      if (!ready || !*ready) return false;
      auto a = listener.Accept();
      if (!a) return false;
      *s = std::move(*a);
    }
    video.SetNoDelay(true);
    return true;
  }
};

// A viewer through deskhost: authenticated for the host's size, links open.
std::unique_ptr<Viewer> RelayedViewer(uint16_t port) {
  auto viewer = std::make_unique<Viewer>("127.0.0.1", port);
  auto request = MakeAuthRequest(kDeskhostPassword, kWidth, kHeight);
  auto reply = viewer->Authenticate(request);
  if (!reply || reply->result != cv::AUTH_RESULT_ACCEPTED || !viewer->OpenSessionLinks(20000)) return nullptr;
  viewer->video_data().SetNoDelay(true);
  return viewer;
}

void PrintRow(const char* what, const char* unit, double direct, double relayed) {
  std::printf("  %-44s %10.3f %10.3f %+10.3f %s\n", what, direct, relayed, relayed - direct, unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 60;
  cv::platform::IgnoreSigpipe();
  DeskhostOptions options;
  options.display_width = kWidth;
  options.display_height = kHeight;
  DeskhostFixture host(options);
  if (!host.error().empty()) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  const uint16_t port = host.port();

  // 1. The frame pump.
  std::vector<double> direct_rtt, relayed_rtt;
  double direct_pump_fps = 0, relayed_pump_fps = 0;
  {
    const uint16_t pump_port = ReservePortBlock(1);
    auto pump = cv::platform::ChildProcess::Spawn(
        "framepump_standin",
        {"-p", std::to_string(pump_port), "-r", std::to_string(kWidth) + "," + std::to_string(kHeight)},
        std::filesystem::path(TestToolPath("framepump_standin")).parent_path().string());
    Links links;
    if (!pump || !links.Accept(pump_port)) return std::fprintf(stderr, "frame pump did not connect\n"), 1;
    RoundTrips(links.video, 200);  // warm up
    direct_rtt = RoundTrips(links.video, frames);
    direct_pump_fps = FramesPerSecond(links.video, 2);
  }
  {
    host.programs().AddCopy(TestToolPath("framepump_standin"), "vidpump");
    host.programs().AddCopy(TestToolPath("audpump_standin"), "audpump");
    if (!host.Start()) return std::fprintf(stderr, "deskhost does not serve\n"), 1;
    auto viewer = RelayedViewer(port);
    if (!viewer) return std::fprintf(stderr, "no relayed session\n"), 1;
    RoundTrips(viewer->video_data(), 200);
    relayed_rtt = RoundTrips(viewer->video_data(), frames);
    relayed_pump_fps = FramesPerSecond(viewer->video_data(), 2);
    viewer->CloseAll();
    host.programs().WaitNoneRunning({"vidpump", "audpump"}, 15000);
    host.Stop();
  }

  // 2. The real vidpump.
  ScreenPainter background(host.display());
  background.Fill(0, 0, kWidth, kHeight, 0x808080);
  const double load_before = LoadAverage();
  std::vector<double> direct_latency, relayed_latency, ffmpeg_latency;
  X264StreamSettings direct_settings, relayed_settings, ffmpeg_settings;
  double direct_fps = 0, relayed_fps = 0;
  {
    auto gdi_exit = cv::platform::NamedEvent::Create("GdiExitEvent");
    const uint16_t vid_port = ReservePortBlock(1);
    auto vidpump = cv::platform::ChildProcess::Spawn(
        "vidpump",
        {"-p", std::to_string(vid_port), "-r", std::to_string(kWidth) + "," + std::to_string(kHeight), "-c",
         "0x00000000,0x00000000"},
        std::filesystem::path(BinPath("vidpump")).parent_path().string());
    Links links;
    if (!vidpump || !links.Accept(vid_port)) return std::fprintf(stderr, "vidpump did not connect\n"), 1;
    direct_latency = Latencies(links.video, host.display(), samples, direct_settings);
    direct_fps = FramesPerSecond(links.video, kFpsSeconds);
    if (gdi_exit) gdi_exit->Set();
    vidpump->Wait(8000);
  }
  ffmpeg_latency = FfmpegChangeLatency(host.display(), kWidth, kHeight, kFrameRate, kSquare, samples, ffmpeg_settings);
  {
    host.programs().AddBuilt("vidpump");
    host.programs().AddCopy(
        std::filesystem::exists(BinPath("audpump")) ? BinPath("audpump") : TestToolPath("audpump_standin"), "audpump");
    if (!host.Start()) return std::fprintf(stderr, "deskhost does not serve\n"), 1;
    auto viewer = RelayedViewer(port);
    if (!viewer) return std::fprintf(stderr, "no relayed session\n"), 1;
    relayed_latency = Latencies(viewer->video_data(), host.display(), samples, relayed_settings);
    relayed_fps = FramesPerSecond(viewer->video_data(), kFpsSeconds);
    viewer->CloseAll();
    host.programs().WaitNoneRunning({"vidpump", "audpump"}, 15000);
    host.Stop();
  }

  const LatencyStats dr = Summarise(direct_rtt), rr = Summarise(relayed_rtt);
  const LatencyStats dl = Summarise(direct_latency), rl = Summarise(relayed_latency);
  const LatencyStats fl = Summarise(ffmpeg_latency);
  bool comparable = SameEncoderWithoutDelay(direct_settings, ffmpeg_settings);
  // The vidpump deskhost starts must run the encoder measured directly.
  for (const auto& d : OptionDifferences(direct_settings.options, relayed_settings.options)) {
    std::fprintf(stderr, "x264 option differs (direct / through deskhost): %s\n", d.c_str());
    comparable = false;
  }
  // A peer with another encoder, or one holding pictures back, gives no ratio.
  const LatencyStats reference = comparable ? fl : LatencyStats{};
  std::printf("relay cost, %dx%d, %zu-byte pump frames; load average %.2f before part 2, %.2f after\n", kWidth, kHeight,
              static_cast<size_t>(kWidth) * kHeight / 16, load_before, LoadAverage());
  std::printf("  %-44s %10s %10s %10s\n", "", "direct", "relayed", "added");
  PrintRow("frame pump: lock-step frames/s", "fps", direct_pump_fps, relayed_pump_fps);
  PrintRow("frame pump: ack to frame, mean", "ms", dr.mean / 1000, rr.mean / 1000);
  PrintRow("frame pump: ack to frame, median", "ms", dr.median / 1000, rr.median / 1000);
  PrintRow("frame pump: ack to frame, p95", "ms", dr.p95 / 1000, rr.p95 / 1000);
  PrintRow("vidpump: frames/s", "fps", direct_fps, relayed_fps);
  std::printf("  samples: %zu/%zu round trips\n", direct_rtt.size(), relayed_rtt.size());
  if (direct_fps > 0) {
    std::printf("  vidpump throughput lost to the relay: %.2f%%\n", 100.0 * (direct_fps - relayed_fps) / direct_fps);
  }
  char title[120];
  std::snprintf(title, sizeof title, "\nscreen change at random moments to decoded picture, %dx%d at %d frames/s, ms",
                kWidth, kHeight, kFrameRate);
  PrintLatencyHeading(title);
  PrintLatencyRow("vidpump, direct link", dl, reference);
  PrintLatencyRow("vidpump through deskhost", rl, reference);
  std::printf("  %-40s %+8.1f %+8.1f\n", "added by deskhost", rl.median - dl.median, rl.p95 - dl.p95);
  PrintLatencyRow(comparable ? "ffmpeg x11grab + libx264, no frame delay" : "ffmpeg x11grab + libx264, NOT COMPARABLE",
                  fl, reference);
  return comparable ? 0 : 1;
}
