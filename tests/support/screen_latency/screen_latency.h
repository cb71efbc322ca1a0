#pragma once
// Bench helper: the time from a screen change to the viewer's decoded
// picture, as a user sees it. A painter on its own X connection flips a
// square between two colours at random moments, unrelated to the frame
// clock; the viewer's loop decodes every frame as it arrives (one decoder)
// and stamps the first picture that shows the new colour. FfmpegStream gives
// the same loop ffmpeg's x11grab + libx264 frames, at the same encoder
// settings and pacing, for a figure side by side; both streams' x264 options
// are read back to check that the peer's encoder is the same and, like
// vidpump's lock-step encoder, holds no picture back.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/h264/x264_settings.h"
#include "tests/support/test_env.h"

namespace cv::test {

// The one-minute load average, printed beside every figure.
inline double LoadAverage() {
  double one = 0;
  std::sscanf(ReadFileText("/proc/loadavg").c_str(), "%lf", &one);
  return one;
}

struct LatencyStats {
  size_t count = 0;
  double mean = 0, median = 0, p95 = 0;
};
LatencyStats Summarise(std::vector<double> values);

// One access unit (Annex B) into `au`; false when the stream ended or failed.
using NextFrame = std::function<bool(std::vector<uint8_t>& au)>;

struct ChangeSquare {
  int x = 0, y = 0, side = 200;
};

// Measures `samples` changes (after two that only bring the stream up) on
// `display`, decoding with `decoder` (which has seen every earlier frame of
// the stream); returns each change's latency in ms, fewer when the stream
// ends or a change is not seen within 5 s. The painter waits 100 to 400 ms
// (uniformly random) after a change was seen before the next one.
std::vector<double> MeasureChangeLatency(const std::string& display, const ChangeSquare& square, int samples,
                                         H264Decoder& decoder, const NextFrame& next_frame);

// `next` that also reads the x264 settings each frame carries into `settings`.
NextFrame ReadingSettings(NextFrame next, X264StreamSettings& settings);

// The same measure on ffmpeg's frames (FfmpegStream below), the settings its
// stream carries read into `settings`; empty when ffmpeg does not start.
std::vector<double> FfmpegChangeLatency(const std::string& display, int width, int height, int fps,
                                        const ChangeSquare& square, int samples, X264StreamSettings& settings);

// Prints both streams' x264 options; true when neither encoder holds
// pictures back and the options agree but for the thread counts. Otherwise
// says why on stderr: the latencies are then no comparison.
bool SameEncoderWithoutDelay(const X264StreamSettings& vidpump, const X264StreamSettings& peer);

// The table the benches print: a heading, then per row the median, the 95th
// percentile, the sample count and the median's ratio to `reference`'s.
void PrintLatencyHeading(const char* title);
void PrintLatencyRow(const char* who, const LatencyStats& stats, const LatencyStats& reference);

// ffmpeg grabbing `display` (width x height from 0,0) at `fps` through
// libx264 with kVidpumpX264Params (no frame delay), its packets read from a pipe (FLV, so
// each frame is known complete the moment it arrives).
class FfmpegStream {
 public:
  FfmpegStream(const std::string& display, int width, int height, int fps);
  ~FfmpegStream();
  FfmpegStream(const FfmpegStream&) = delete;
  FfmpegStream& operator=(const FfmpegStream&) = delete;

  bool started() const { return pid_ > 0; }
  // The next video frame as Annex B (the parameter sets before the first).
  bool Next(std::vector<uint8_t>& au);

 private:
  bool ReadExact(uint8_t* out, size_t size);

  pid_t pid_ = -1;
  platform::UniqueFd out_;
  bool header_read_ = false;
  std::vector<uint8_t> parameter_sets_;  // Annex B, given with the next frame
  size_t length_size_ = 4;
};

}  // namespace cv::test
