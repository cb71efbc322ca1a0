// What deskhost's relay costs a session, measured in one run:
//  1. a frame pump (vidpump's link with nothing behind it), straight to the
//     viewer versus through deskhost: lock-step frames per second and the
//     round trip from SyncAck to the whole frame;
//  2. the real vidpump under Xvfb, straight versus through deskhost: frames
//     per second and the latency from a screen change to the viewer
//     decoding it.
// Uses the companions' fixed ports 16784 and 16785; run it alone.
//   deskhost_relay_bench [frames for part 1, default 3000] [latency samples, default 40]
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
#include "tests/support/screen_paint/screen_paint.h"
#include "tests/support/test_env.h"

namespace {

using cv::platform::MonotonicMs;
using cv::platform::Socket;
using namespace cv::test;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kFpsSeconds = 5;

struct Stats {
  double mean = 0, median = 0, p95 = 0;
};

Stats Summarise(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  return s;
}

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

// Screen change to decoded picture, in ms: a square flips colour, and frames
// are taken until the decoder shows the new colour there.
std::vector<double> Latencies(Socket& video, ScreenPainter& painter, int samples) {
  cv::test::H264Decoder decoder;
  std::vector<uint8_t> buffer;
  std::vector<double> out;
  const int x = 412, y = 284, side = 200;
  // The first two flips only bring the stream and the decoder up.
  for (int s = -2; s < samples; ++s) {
    const bool red = s % 2 == 0;
    painter.Fill(x, y, side, side, red ? 0xE02020 : 0x2020E0);
    const uint64_t t0 = NowUs();
    const uint64_t give_up = MonotonicMs() + 5000;
    while (MonotonicMs() < give_up) {
      if (!Exchange(video, buffer)) return out;
      auto picture = decoder.Decode(buffer);
      if (!picture) continue;
      const auto c = picture->MeanRgb(x + 20, y + 20, side - 40, side - 40);
      if (red ? (c.r > 160 && c.b < 90) : (c.b > 160 && c.r < 90)) {
        if (s >= 0) out.push_back(static_cast<double>(NowUs() - t0) / 1000.0);
        break;
      }
    }
  }
  return out;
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
  const int samples = argc > 2 ? std::atoi(argv[2]) : 40;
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
        "framepump_standin", {"-p", std::to_string(pump_port), "-r", "1024,768"},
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
  ScreenPainter painter(host.display());
  painter.Fill(0, 0, kWidth, kHeight, 0x808080);
  std::vector<double> direct_latency, relayed_latency;
  double direct_fps = 0, relayed_fps = 0;
  {
    auto gdi_exit = cv::platform::NamedEvent::Create("GdiExitEvent");
    const uint16_t vid_port = ReservePortBlock(1);
    auto vidpump = cv::platform::ChildProcess::Spawn(
        "vidpump", {"-p", std::to_string(vid_port), "-r", "1024,768", "-c", "0x00000000,0x00000000"},
        std::filesystem::path(BinPath("vidpump")).parent_path().string());
    Links links;
    if (!vidpump || !links.Accept(vid_port)) return std::fprintf(stderr, "vidpump did not connect\n"), 1;
    direct_latency = Latencies(links.video, painter, samples);
    direct_fps = FramesPerSecond(links.video, kFpsSeconds);
    if (gdi_exit) gdi_exit->Set();
    vidpump->Wait(8000);
  }
  {
    host.programs().AddBuilt("vidpump");
    host.programs().AddCopy(std::filesystem::exists(BinPath("audpump")) ? BinPath("audpump")
                                                                        : TestToolPath("audpump_standin"),
                            "audpump");
    if (!host.Start()) return std::fprintf(stderr, "deskhost does not serve\n"), 1;
    auto viewer = RelayedViewer(port);
    if (!viewer) return std::fprintf(stderr, "no relayed session\n"), 1;
    relayed_latency = Latencies(viewer->video_data(), painter, samples);
    relayed_fps = FramesPerSecond(viewer->video_data(), kFpsSeconds);
    viewer->CloseAll();
    host.programs().WaitNoneRunning({"vidpump", "audpump"}, 15000);
    host.Stop();
  }

  const Stats dr = Summarise(direct_rtt), rr = Summarise(relayed_rtt);
  const Stats dl = Summarise(direct_latency), rl = Summarise(relayed_latency);
  std::printf("relay cost, %dx%d, %zu-byte pump frames\n", kWidth, kHeight,
              static_cast<size_t>(kWidth) * kHeight / 16);
  std::printf("  %-44s %10s %10s %10s\n", "", "direct", "relayed", "added");
  PrintRow("frame pump: lock-step frames/s", "fps", direct_pump_fps, relayed_pump_fps);
  PrintRow("frame pump: ack to frame, mean", "ms", dr.mean / 1000, rr.mean / 1000);
  PrintRow("frame pump: ack to frame, median", "ms", dr.median / 1000, rr.median / 1000);
  PrintRow("frame pump: ack to frame, p95", "ms", dr.p95 / 1000, rr.p95 / 1000);
  PrintRow("vidpump: frames/s", "fps", direct_fps, relayed_fps);
  PrintRow("vidpump: screen change to decoded, mean", "ms", dl.mean, rl.mean);
  PrintRow("vidpump: screen change to decoded, median", "ms", dl.median, rl.median);
  PrintRow("vidpump: screen change to decoded, p95", "ms", dl.p95, rl.p95);
  std::printf("  samples: %zu/%zu round trips, %zu/%zu latencies\n", direct_rtt.size(), relayed_rtt.size(),
              direct_latency.size(), relayed_latency.size());
  if (direct_fps > 0) {
    std::printf("  vidpump throughput lost to the relay: %.2f%%\n", 100.0 * (direct_fps - relayed_fps) / direct_fps);
  }
  return 0;
}
