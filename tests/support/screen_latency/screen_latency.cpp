/*
 * Measures how long a screen change takes to show up in a decoded H.264 stream. A painter thread
 * fills a square alternately red and blue on an X display. Meanwhile the calling thread pulls
 * access units from a NextFrame source, decodes them, and stamps the first picture that shows each
 * new colour. Both sides share one mutex-guarded record and one condition variable, and the
 * painter makes the next change only after the current one is seen, so samples never overlap.
 * FfmpegStream gives a reference source: ffmpeg's x11grab into libx264 as FLV, parsed back into
 * Annex B access units. The remaining functions summarise results, compare encoder settings and
 * print tables.
 */
#include "tests/support/screen_latency/screen_latency.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "tests/support/screen_paint/screen_paint.h"

extern char** environ;

namespace cv::test {
namespace {

using Clock = std::chrono::steady_clock;

// The two colours lie far apart in red and blue, so Shows can tell them apart by thresholds even
// after lossy coding.
constexpr uint32_t kRed = 0xE02020, kBlue = 0x2020E0;
constexpr int kWarmUpChanges = 2;
constexpr auto kSeenWithin = std::chrono::seconds(10);
constexpr auto kFirstPictureWithin = std::chrono::seconds(60);

bool Shows(const DecodedPicture& p, const ChangeSquare& sq, bool red) {
  // Only the middle of the square is averaged, so edges blurred by the encoder do not pull the
  // mean. For side 100 the inset is 20, leaving a 60x60 area.
  const int inset = sq.side / 5;
  const auto c = p.MeanRgb(sq.x + inset, sq.y + inset, sq.side - 2 * inset, sq.side - 2 * inset);
  // The wanted channel must be above 160 and the other below 90; a picture halfway between the
  // colours matches neither.
  return red ? (c.r > 160 && c.b < 90) : (c.b > 160 && c.r < 90);
}

uint32_t BigEndian(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  // Most significant byte first: {0x00, 0x01, 0x02} gives 0x000102 = 258.
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void AppendNal(std::vector<uint8_t>& out, const uint8_t* nal, size_t size) {
  // A four-byte start code before each NAL unit gives the Annex B form the decoder reads.
  static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), nal, nal + size);
}

}  // namespace

// Sorts its own copy, taken by value. For an even count the median is the upper middle value: 4
// values give index 2. The p95 index is count * 95 / 100, capped at the last index: 10 values give
// 9, 100 give 95.
LatencyStats Summarise(std::vector<double> v) {
  LatencyStats s;
  s.count = v.size();
  // An empty list gives count 0 with every statistic left at zero.
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  return s;
}

std::vector<double> MeasureChangeLatency(const std::string& display, const ChangeSquare& square, int samples,
                                         H264Decoder& decoder, const NextFrame& next_frame) {
  // What the painter last put up and when; the viewer's loop clears
  // `pending` when a picture shows it.
  struct Shared {
    std::mutex lock;
    std::condition_variable seen;
    bool pending = false;
    bool red = false;
    Clock::time_point changed;
    bool stop = false;
    bool decoding = false;  // a first picture came out of the decoder
    bool painter_done = false;
    std::vector<double> out;
  } shared;
  // The warm-up changes are added on top, so `samples` values can still be recorded.
  const int total = samples + kWarmUpChanges;

  auto paint_changes = [&] {
    ScreenPainter paint(display);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(100, 400);
    {
      // The stream's start-up is not a change's latency.
      std::unique_lock<std::mutex> lock(shared.lock);
      // The painter waits until the decoder has put out a picture, or the viewer has stopped. On a
      // time-out it returns, which sets painter_done and ends the viewer's loop.
      if (!shared.seen.wait_for(lock, kFirstPictureWithin, [&] { return shared.decoding || shared.stop; })) {
        std::fprintf(stderr, "no picture decoded within %lld s\n", static_cast<long long>(kFirstPictureWithin.count()));
        return;
      }
    }
    for (int s = 0; s < total; ++s) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      std::unique_lock<std::mutex> lock(shared.lock);
      if (shared.stop) return;
      // Even changes are red and odd ones blue, so each change differs from the one before.
      shared.red = s % 2 == 0;
      shared.pending = true;
      // The moment counts from before the request: the change is on the
      // screen somewhere within the paint's round trip.
      shared.changed = Clock::now();
      // The lock is dropped during Fill so the viewer keeps decoding through the paint's round
      // trip. shared.red already holds the new colour, so pictures still showing the old one do
      // not match.
      lock.unlock();
      paint.Fill(square.x, square.y, square.side, square.side, shared.red ? kRed : kBlue);
      lock.lock();
      // If no picture shows the change within 10 s, the painter gives up and the result holds
      // fewer samples.
      if (!shared.seen.wait_for(lock, kSeenWithin, [&] { return !shared.pending || shared.stop; })) {
        std::fprintf(stderr, "change %d was not seen within %lld s\n", s, static_cast<long long>(kSeenWithin.count()));
        return;
      }
      if (shared.stop) return;
    }
  };
  // painter_done is set however paint_changes returns, so the viewer loop stops instead of
  // decoding on.
  std::thread painter([&] {
    paint_changes();
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.painter_done = true;
  });

  std::vector<uint8_t> au;
  int seen = 0;
  // The loop ends when every change has been seen, when the painter gave up, or when the source
  // has no more frames.
  while (seen < total) {
    {
      std::lock_guard<std::mutex> lock(shared.lock);
      if (shared.painter_done) break;
    }
    if (!next_frame(au)) break;
    auto picture = decoder.Decode(au);
    // The time is taken right after decoding and before the lock, so waiting for the painter adds
    // nothing to a sample.
    const Clock::time_point decoded = Clock::now();
    // A unit that yields no picture is skipped, and the next unit is read.
    if (!picture) continue;
    std::lock_guard<std::mutex> lock(shared.lock);
    if (!shared.decoding) {
      shared.decoding = true;
      shared.seen.notify_all();
    }
    if (!shared.pending || !Shows(*picture, square, shared.red)) continue;
    // The first kWarmUpChanges matches are counted but not recorded. With samples 20, total is 22,
    // and changes 0 and 1 are dropped.
    if (seen++ >= kWarmUpChanges) {
      shared.out.push_back(std::chrono::duration<double, std::milli>(decoded - shared.changed).count());
    }
    shared.pending = false;
    shared.seen.notify_all();
  }
  {
    // Setting stop wakes the painter from either wait, so join cannot hang.
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.stop = true;
    shared.seen.notify_all();
  }
  painter.join();
  return shared.out;
}

NextFrame ReadingSettings(NextFrame next, X264StreamSettings& settings) {
  // settings is held by reference and must outlive the returned function. Each unit passes through
  // ReadX264Settings before the caller sees it.
  return [next = std::move(next), &settings](std::vector<uint8_t>& au) {
    if (!next(au)) return false;
    ReadX264Settings(au, settings);
    return true;
  };
}

std::vector<double> FfmpegChangeLatency(const std::string& display, int width, int height, int fps,
                                        const ChangeSquare& square, int samples, X264StreamSettings& settings) {
  FfmpegStream ffmpeg(display, width, height, fps);
  // An ffmpeg that did not start gives an empty list, the same as no samples.
  if (!ffmpeg.started()) return {};
  H264Decoder decoder;
  return MeasureChangeLatency(
      display, square, samples, decoder,
      ReadingSettings([&ffmpeg](std::vector<uint8_t>& au) { return ffmpeg.Next(au); }, settings));
}

bool SameEncoderWithoutDelay(const X264StreamSettings& vidpump, const X264StreamSettings& peer) {
  auto fixed = [](const X264StreamSettings& s) {
    // Three states: the SPS had no timing flag ("unknown"), or the flag was set or clear.
    return !s.fixed_frame_rate ? "unknown" : *s.fixed_frame_rate ? "1" : "0";
  };
  std::printf("\nx264 options as each stream carries them (fixed_frame_rate_flag from the SPS):\n");
  std::printf("  vidpump: %s; fixed_frame_rate_flag=%s\n    %s\n", vidpump.version.c_str(), fixed(vidpump),
              vidpump.options.c_str());
  std::printf("  ffmpeg:  %s; fixed_frame_rate_flag=%s\n    %s\n", peer.version.c_str(), fixed(peer),
              peer.options.c_str());
  bool same = true;
  // Both streams are checked for options that delay pictures; any finding makes the two streams
  // not comparable.
  for (const auto& [who, settings] : {std::pair{"vidpump", &vidpump}, std::pair{"ffmpeg", &peer}}) {
    for (const std::string& delay : FrameDelays(*settings)) {
      std::fprintf(stderr, "%s's encoder holds pictures back: %s\n", who, delay.c_str());
      same = false;
    }
  }
  // vidpump takes as many slice threads as the processor has, up to two.
  for (const std::string& d :
       OptionDifferences(vidpump.options, peer.options, {"threads", "lookahead_threads", "slices"})) {
    std::fprintf(stderr, "x264 option differs (vidpump / ffmpeg): %s\n", d.c_str());
    same = false;
  }
  // A false result tells the caller to give no ratio between the two latencies.
  if (!same) std::fprintf(stderr, "NOT A MEASUREMENT: the encoders differ; no ratio is given\n");
  return same;
}

void PrintLatencyHeading(const char* title) {
  std::printf("%s\n  %-40s %8s %8s %8s %14s\n", title, "", "median", "p95", "samples", "median/ffmpeg");
}

void PrintLatencyRow(const char* who, const LatencyStats& stats, const LatencyStats& reference) {
  std::printf("  %-40s %8.1f %8.1f %8zu", who, stats.median, stats.p95, stats.count);
  // The ratio is printed only when the reference has a positive median and this row has samples;
  // otherwise the column stays blank.
  if (reference.median > 0 && stats.count > 0) std::printf(" %13.2fx", stats.median / reference.median);
  std::printf("\n");
}

FfmpegStream::FfmpegStream(const std::string& display, int width, int height, int fps) {
  int pipe_fds[2];
  // Both ends are close-on-exec. The dup2 in the spawn actions puts the write end on the child's
  // stdout, which dup2 leaves open across exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   std::to_string(fps),
                                   "-video_size",
                                   std::to_string(width) + "x" + std::to_string(height),
                                   "-draw_mouse",
                                   "1",
                                   "-i",
                                   display + "+0,0",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:v",
                                   "libx264",
                                   "-threads",
                                   "2",
                                   "-x264-params",
                                   kVidpumpX264Params,
                                   "-flush_packets",
                                   "1",
                                   "-f",
                                   "flv",
                                   "pipe:1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // ffmpeg's stdin reads /dev/null, along with -nostdin, so it never waits on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so that reads reach end of file once ffmpeg exits.
  close(pipe_fds[1]);
  out_.reset(pipe_fds[0]);
  // pid_ is set only when spawning succeeded; Next and the destructor check it before using the
  // process.
  if (rc == 0) pid_ = pid;
}

FfmpegStream::~FfmpegStream() {
  if (pid_ <= 0) return;
  // After SIGTERM the read end is closed, so an ffmpeg blocked on writing the pipe gets an error
  // instead of waiting for a reader.
  kill(pid_, SIGTERM);
  out_.reset();
  int status = 0;
  // Only an interrupted wait is retried.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool FfmpegStream::ReadExact(uint8_t* out, size_t size) {
  while (size > 0) {
    const ssize_t n = read(out_.get(), out, size);
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) or an error ends the read with false, even partway through.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FfmpegStream::Next(std::vector<uint8_t>& au) {
  if (pid_ <= 0) return false;
  uint8_t head[11];
  if (!header_read_) {
    // "FLV", version, flags, header size (9), then the first tag-size field.
    if (!ReadExact(head, 9) || head[0] != 'F' || head[1] != 'L' || head[2] != 'V') return false;
    // Bytes 5 to 8 hold the header size, 9 in practice. This read skips any header bytes past 9
    // plus the 4-byte first tag-size field: 9 - 9 + 4 = 4 bytes.
    std::vector<uint8_t> rest(BigEndian(head + 5, 4) - 9 + 4);
    if (!ReadExact(rest.data(), rest.size())) return false;
    header_read_ = true;
  }
  std::vector<uint8_t> body;
  for (;;) {
    // Tag: type, 24-bit size, time stamp, stream id; its body; the tag size.
    if (!ReadExact(head, sizeof head)) return false;
    // The trailing 4-byte tag size is read with the body, so the next read starts on the next tag;
    // it is then cut off.
    body.resize(BigEndian(head + 1, 3) + 4);
    if (!ReadExact(body.data(), body.size())) return false;
    body.resize(body.size() - 4);
    // Video tag: codec byte, AVC packet type, composition time, then data.
    if (head[0] != 9 || body.size() < 5 || (body[0] & 0x0F) != 7) continue;
    const uint8_t* p = body.data() + 5;
    const uint8_t* end = body.data() + body.size();
    // Packet type 0 is the decoder configuration; it yields no picture, so the loop goes on to the
    // next tag.
    if (body[1] == 0) {
      // The decoder configuration: NAL length size, the SPSs, the PPSs.
      if (end - p < 6) return false;
      // The low two bits of byte 4 hold the NAL length size minus one: 0xFF gives 4.
      length_size_ = (p[4] & 3) + 1u;
      parameter_sets_.clear();
      p += 5;
      for (int kind = 0; kind < 2 && p < end; ++kind) {
        // The SPS count sits in the low 5 bits of its byte; the PPS count uses a full byte.
        int count = *p++ & (kind == 0 ? 0x1F : 0xFF);
        while (count-- > 0 && end - p >= 2) {
          const size_t n = BigEndian(p, 2);
          p += 2;
          if (static_cast<size_t>(end - p) < n) return false;
          AppendNal(parameter_sets_, p, n);
          p += n;
        }
      }
      continue;
    }
    if (body[1] != 1) continue;
    // The parameter sets are put in front of the first access unit after each configuration, then
    // cleared. Later units carry none until a new configuration arrives.
    au.swap(parameter_sets_);
    parameter_sets_.clear();
    // Each NAL unit is a big-endian length of length_size_ bytes followed by its data. A unit cut
    // short returns false, and leftover bytes too few for a length are ignored.
    while (static_cast<size_t>(end - p) >= length_size_) {
      const size_t n = BigEndian(p, length_size_);
      p += length_size_;
      if (static_cast<size_t>(end - p) < n) return false;
      AppendNal(au, p, n);
      p += n;
    }
    return true;
  }
}

}  // namespace cv::test
