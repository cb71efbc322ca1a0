#pragma once
// What an x264 stream says about the encoder that made it: the options text
// x264 writes into its first picture (a user-data SEI, "x264 - core ... -
// options: cabac=0 ref=1 ...") and the SPS's fixed_frame_rate_flag, which
// x264 clears for variable-rate input. That input makes x264 hold every
// picture until the next one's time stamp, and the options text does not
// show it. The benches use these to check that a peer encoder runs without a
// frame delay, as vidpump's lock-step encoder does.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {

// vidpump's x264 settings (h264_encoder.cpp) on top of the library's
// defaults, with its two slice threads, as an option string. force-cfr is
// vidpump's fixed-rate input: without it x264 holds each picture back by one.
inline constexpr const char* kVidpumpX264Params =
    "ref=1:bframes=0:no-deblock=1:cabac=0:partitions=i4x4,i8x8:weightp=0:me=dia:subme=1:"
    "mixed-refs=0:trellis=0:crf=27:vbv-maxrate=5000:mbtree=0:rc-lookahead=0:sync-lookahead=0:"
    "slice-max-size=1500:keyint=2000:fps=30005/1000:force-cfr=1:threads=2:sliced-threads=1";

struct X264StreamSettings {
  std::string version;                   // "x264 - core 164 r3095 baee400"
  std::string options;                   // "cabac=0 ref=1 ..."; empty until the SEI was seen
  std::optional<bool> fixed_frame_rate;  // from the last SPS with timing information
  bool complete() const { return !options.empty() && fixed_frame_rate.has_value(); }
};

// Takes what the Annex-B block carries into `settings`; what it lacks stays.
void ReadX264Settings(const uint8_t* data, size_t size, X264StreamSettings& settings);
inline void ReadX264Settings(const std::vector<uint8_t>& au, X264StreamSettings& settings) {
  ReadX264Settings(au.data(), au.size(), settings);
}

// "name=value name=value" into a map, the values as written.
std::map<std::string, std::string> ParseX264Options(const std::string& text);

// Why the encoder holds pictures back before giving them out, one line each
// (B-frames, rate-control lookahead, frame threads, variable-rate input);
// empty when it gives each picture out as it takes it. A stream that has not
// shown its options or frame-rate flag gets a line saying so.
std::vector<std::string> FrameDelays(const X264StreamSettings& settings);

// "name: a / b" for each option of either text whose value differs ("-" for
// one the other text lacks), in name order, leaving out the names in `may_differ`.
std::vector<std::string> OptionDifferences(const std::string& a, const std::string& b,
                                           const std::vector<std::string>& may_differ = {});

}  // namespace cv::test
