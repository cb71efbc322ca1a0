// The whole per-frame path against other screen encoders, side by side in one
// run on the same Xvfb content: `vidpump -b` (capture, stretch, conversion,
// x264) against ffmpeg x11grab + libx264 with the same encoder settings (and
// GStreamer when it is installed), at 1920x1080 and 1920x1080 -> 1280x720
// (no 720p mode on the server, so vidpump's capture loop stretches; ffmpeg
// scales with its area filter). Prints frames per second, the CPU time each
// encoder process used per frame (user + system), what the X server spent,
// each ratio ours / peer, and the machine's load around the runs.
//   build/bench/vidpump_capture_bench [seconds per run, default 8] [rounds, default 2]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/screen_latency/screen_latency.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"
#include "vidpump/tests/screen_content.h"

extern char** environ;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

using ::cv::test::kVidpumpX264Params;
using ::cv::test::LoadAverage;
using ::cv::test::ReadFileText;

// utime + stime of a live process, in seconds.
double ProcessCpu(pid_t pid) {
  const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Desktop-like content that keeps changing a little (a line being typed, the
// pointer-sized arrow moving), repainted at about 30 Hz from its own connection.
class Painter {
 public:
  explicit Painter(const std::string& display) : thread_([this, display] { Run(display); }) {}
  ~Painter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    GC gc = XCreateGC(d, root, 0, nullptr);
    std::vector<uint8_t> bgra;
    for (int frame = 0; !stop_; ++frame) {
      cv::vidpump::testing::PaintScreen(bgra, kScreenW, kScreenH, frame);
      XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                   reinterpret_cast<char*>(bgra.data()), kScreenW, kScreenH, 32, kScreenW * 4);
      XPutImage(d, root, gc, image, 0, 0, 0, 0, kScreenW, kScreenH);
      image->data = nullptr;  // ours
      XDestroyImage(image);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct RunResult {
  bool ok = false;
  double frames = 0;
  double seconds = 0;
  double cpu = 0;     // the encoder process, user + system seconds
  double server = 0;  // Xvfb's CPU seconds meanwhile
  std::string note;
  double fps() const { return seconds > 0 ? frames / seconds : 0; }
  double cpuMsPerFrame() const { return frames > 0 ? cpu * 1000 / frames : 0; }
  double serverMsPerFrame() const { return frames > 0 ? server * 1000 / frames : 0; }
};

// Runs argv to its end with stdout and stderr in one file; returns that text,
// the child's CPU time and the wall time.
std::optional<std::string> RunChild(std::vector<std::string> args, double* cpu, double* wall) {
  char path[] = "/tmp/cv-capture-bench-XXXXXX";
  const int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fd);
  if (rc != 0) {
    unlink(path);
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::string out = ReadFileText(path);
  unlink(path);
  return out;
}

// vidpump's own report: "Total samples: N", "Time used: S".
RunResult RunVidpump(pid_t server, int width, int height, int seconds) {
  RunResult r;
  const double before = ProcessCpu(server);
  double wall = 0;
  auto out = RunChild({cv::test::BinPath("vidpump"), "-b", std::to_string(seconds), "-r",
                       std::to_string(width) + "," + std::to_string(height)},
                      &r.cpu, &wall);
  r.server = ProcessCpu(server) - before;
  if (!out) {
    r.note = "vidpump did not start";
    return r;
  }
  const size_t samples = out->find("Total samples:");
  const size_t used = out->find("Time used:");
  if (samples == std::string::npos || used == std::string::npos) {
    r.note = "no benchmark report: " + out->substr(0, 300);
    return r;
  }
  r.frames = std::atof(out->c_str() + samples + 14);
  r.seconds = std::atof(out->c_str() + used + 10);
  r.ok = r.frames > 0 && r.seconds > 0;
  return r;
}

// The frame count from the last "frame=" of ffmpeg's statistics line.
double LastFrameCount(const std::string& text) {
  const size_t at = text.rfind("frame=");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 6);
}

RunResult RunFfmpeg(pid_t server, const std::string& display, int width, int height, int seconds) {
  RunResult r;
  std::vector<std::string> args = {"ffmpeg",      "-hide_banner",
                                   "-nostdin",    "-loglevel",
                                   "error",       "-stats",
                                   "-f",          "x11grab",
                                   "-framerate",  "1000",
                                   "-video_size", std::to_string(kScreenW) + "x" + std::to_string(kScreenH),
                                   "-draw_mouse", "1",
                                   "-i",          display + "+0,0"};
  if (width != kScreenW || height != kScreenH) {
    args.insert(args.end(), {"-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=area"});
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-threads", "2", "-x264-params",
                           kVidpumpX264Params, "-t", std::to_string(seconds), "-f", "null", "-"});
  const double before = ProcessCpu(server);
  double wall = 0;
  auto out = RunChild(args, &r.cpu, &wall);
  r.server = ProcessCpu(server) - before;
  if (!out) {
    r.note = "ffmpeg not installed";
    return r;
  }
  r.frames = LastFrameCount(*out);
  // x11grab stamps frames by the wall clock, so -t is that much capture time.
  r.seconds = seconds;
  r.ok = r.frames > 0;
  if (!r.ok) r.note = "ffmpeg failed: " + out->substr(0, 300);
  return r;
}

RunResult RunGstreamer(pid_t server, const std::string& display, int width, int height, int seconds) {
  RunResult r;
  if (system("command -v gst-launch-1.0 >/dev/null 2>&1") != 0) {
    r.note = "GStreamer not installed";
    return r;
  }
  // ximagesrc at an unreachable rate, then the same x264 settings (x264enc's
  // own properties override its option string, so they are given as
  // properties); the frame count is the buffers fakesink reports.
  const std::string caps = "video/x-raw,framerate=1000/1";
  std::string pipeline = "ximagesrc display-name=" + display + " use-damage=false ! " + caps +
                         " ! videoconvert ! videoscale method=1 ! "
                         "video/x-raw,format=I420,width=" +
                         std::to_string(width) + ",height=" + std::to_string(height) +
                         " ! x264enc pass=qual quantizer=27 bframes=0 ref=1 cabac=false dct8x8=true"
                         " key-int-max=2000 mb-tree=false me=dia subme=1 trellis=false rc-lookahead=0"
                         " sync-lookahead=0 threads=2 sliced-threads=true option-string=" +
                         kVidpumpX264Params + " ! fakesink silent=false sync=false";
  const std::string command =
      "timeout -s INT " + std::to_string(seconds) + " gst-launch-1.0 -e -v " + pipeline + " 2>&1 | grep -c 'chain'";
  const double before = ProcessCpu(server);
  double wall = 0;
  auto out = RunChild({"sh", "-c", command}, &r.cpu, &wall);
  r.server = ProcessCpu(server) - before;
  if (!out) return r;
  r.frames = std::atof(out->c_str());
  r.seconds = seconds;
  r.ok = r.frames > 0;
  if (!r.ok) r.note = "GStreamer run failed";
  return r;
}

RunResult Better(const RunResult& a, const RunResult& b) {
  if (!a.ok) return b.ok || a.note.empty() ? b : a;
  return b.ok && b.fps() > a.fps() ? b : a;
}

void PrintRun(const char* who, const RunResult& r) {
  if (!r.ok) {
    std::printf("  %-34s %s\n", who, r.note.c_str());
    return;
  }
  std::printf("  %-34s %7.1f fps  %6.2f ms CPU/frame  (X server %5.2f ms/frame)\n", who, r.fps(), r.cpuMsPerFrame(),
              r.serverMsPerFrame());
}

void PrintRatio(const char* peer, const RunResult& ours, const RunResult& theirs) {
  if (!ours.ok || !theirs.ok) return;
  std::printf("  ours / %-27s %7.2fx fps  %6.2fx CPU per frame\n", peer, ours.fps() / theirs.fps(),
              ours.cpuMsPerFrame() / theirs.cpuMsPerFrame());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  cv::test::TempEnv env;  // vidpump's logs and settings stay out of the user's files
  cv::test::XvfbServer xvfb(cv::test::XvfbOptions{kScreenW, kScreenH, 24, {}, 15000});
  if (!xvfb.started()) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb.error().c_str());
    return 1;
  }
  env.Set("DISPLAY", xvfb.display());
  Painter painter(xvfb.display());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const double loadBefore = LoadAverage();
  std::printf("Screen %dx%d on Xvfb %s, best of %d runs of %d s, %u cores, load average %.2f\n", kScreenW, kScreenH,
              xvfb.display().c_str(), rounds, seconds, std::thread::hardware_concurrency(), loadBefore);
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
    std::printf("\n%dx%d screen -> %dx%d stream\n", kScreenW, kScreenH, w, h);
    // Taken in turns, each one's best run: the machine's other load comes and goes.
    RunResult ours, ff, gst;
    for (int round = 0; round < rounds; ++round) {
      ours = Better(ours, RunVidpump(xvfb.pid(), w, h, seconds));
      ff = Better(ff, RunFfmpeg(xvfb.pid(), xvfb.display(), w, h, seconds));
      gst = Better(gst, RunGstreamer(xvfb.pid(), xvfb.display(), w, h, seconds));
    }
    PrintRun("vidpump -b", ours);
    PrintRun(w == kScreenW ? "ffmpeg x11grab + libx264" : "ffmpeg x11grab + area + libx264", ff);
    PrintRun("GStreamer ximagesrc + x264enc", gst);
    PrintRatio("ffmpeg", ours, ff);
    PrintRatio("GStreamer", ours, gst);
  }
  std::printf("\nload average %.2f before, %.2f after\n", loadBefore, LoadAverage());
  return 0;
}
