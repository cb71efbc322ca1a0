#pragma once
// Bench helper: the time from a screen change to the viewer's decoded
// picture, as a user sees it. A painter on its own X connection flips a
// square between two colours at random moments, unrelated to the frame
// clock; the viewer's loop decodes every frame as it arrives (one decoder)
// and stamps the first picture that shows the new colour. FfmpegStream gives
// the same loop ffmpeg's x11grab + libx264 frames, at the same encoder
// settings and pacing, for a figure side by side.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/test_env.h"

namespace cv::test {

// vidpump's x264 settings (h264_encoder.cpp) on top of the library's
// defaults, with its two slice threads, as an option string.
inline constexpr const char* kVidpumpX264Params =
    "ref=1:bframes=0:no-deblock=1:cabac=0:partitions=i4x4,i8x8:weightp=0:me=dia:subme=1:"
    "mixed-refs=0:trellis=0:crf=27:vbv-maxrate=5000:mbtree=0:rc-lookahead=0:sync-lookahead=0:"
    "slice-max-size=1500:keyint=2000:fps=30005/1000:threads=2:sliced-threads=1";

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

// The same measure on ffmpeg's frames (FfmpegStream below); empty when
// ffmpeg does not start.
std::vector<double> FfmpegChangeLatency(const std::string& display, int width, int height, int fps,
                                        const ChangeSquare& square, int samples);

// The table the benches print: a heading, then per row the median, the 95th
// percentile, the sample count and the median's ratio to `reference`'s.
void PrintLatencyHeading(const char* title);
void PrintLatencyRow(const char* who, const LatencyStats& stats, const LatencyStats& reference);

// ffmpeg grabbing `display` (width x height from 0,0) at `fps` through
// libx264 with kVidpumpX264Params, its packets read from a pipe (FLV, so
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
