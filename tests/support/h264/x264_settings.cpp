/*
 * Reads an x264 encoder's settings out of its Annex-B output and compares them. ReadX264Settings
 * walks the NAL units. For each SPS a BitReader parses fields up to the VUI's
 * fixed_frame_rate_flag, and from an SEI it cuts the version and options text. FrameDelays and
 * OptionDifferences then read that text through ParseX264Options as name-value pairs, to report
 * causes of delay or settings that differ.
 */
#include "tests/support/h264/x264_settings.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <sstream>

#include "tests/support/h264/h264_decode.h"

namespace cv::test {
namespace {

constexpr std::string_view kVersionMark = "x264 - core ";
constexpr std::string_view kOptionsMark = " - options: ";

// The bits of a NAL unit's payload, emulation prevention bytes taken out;
// reads past the end give zeros and set `overrun`.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> nal) {
    int zeros = 0;
    // The loop starts at 1 to skip the NAL header byte. A 03 that follows two zeros is dropped, so
    // 00 00 03 01 reads as 00 00 01.
    for (size_t i = 1; i < nal.size(); ++i) {
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(nal[i]);
    }
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= bytes_.size() * 8) {
      overrun = true;
      return 0;
    }
    const uint32_t b = bytes_[pos_ / 8] >> (7 - pos_ % 8) & 1;
    ++pos_;
    return b;
  }
  // Exp-Golomb: count the leading zero bits, then read that many bits more. Example: 00111 has two
  // zeros, so the value is 2^2 - 1 + 0b11 = 6. A single 1 bit gives 0.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && !overrun && zeros < 32) ++zeros;
    return zeros == 0 ? 0 : (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool overrun = false;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// Reads a scaling list's delta_scale values only to move past them. Once a value reaches 0, the
// rest of the list repeats the last one and no more bits are read.
void SkipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// The SPS's fixed_frame_rate_flag; nullopt without timing information.
std::optional<bool> FixedFrameRate(std::span<const uint8_t> sps) {
  // Every field before the flag is read in syntax order, unused ones too, because a skipped read
  // would shift all later fields.
  BitReader r(sps);
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // seq_parameter_set_id
  static constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
    const uint32_t chroma_format = r.Ue();
    if (chroma_format == 3) r.Bit();  // separate colour planes
    r.Ue();                           // bit depths
    r.Ue();
    r.Bit();  // transform bypass
    if (r.Bit()) {
      for (int i = 0; i < (chroma_format != 3 ? 8 : 12); ++i) {
        // The first six lists are 4x4 (16 values) and the rest 8x8 (64). Chroma format 3 has
        // twelve lists instead of eight.
        if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  r.Ue();  // log2_max_frame_num_minus4
  const uint32_t poc_type = r.Ue();
  if (poc_type == 0) {
    r.Ue();
  } else if (poc_type == 1) {
    r.Bit();
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    // The overrun test ends the loop when a damaged SPS gives a huge cycle count.
    for (uint32_t i = 0; i < cycle && !r.overrun; ++i) r.Se();
  }
  r.Ue();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  r.Ue();   // width and height
  r.Ue();
  if (!r.Bit()) r.Bit();  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  r.Bit();                // direct_8x8_inference_flag
  if (r.Bit()) {
    for (int i = 0; i < 4; ++i) r.Ue();  // cropping
  }
  if (!r.Bit()) return std::nullopt;            // no VUI
  // aspect_ratio_idc 255 is the extended form, which is followed by a 16-bit SAR width and a
  // 16-bit height.
  if (r.Bit() && r.Bits(8) == 255) r.Bits(32);  // aspect ratio, SAR
  if (r.Bit()) r.Bit();                         // overscan
  if (r.Bit()) {
    r.Bits(4);                // video format, full range
    if (r.Bit()) r.Bits(24);  // colour description
  }
  if (r.Bit()) {
    r.Ue();  // chroma sample locations
    r.Ue();
  }
  if (!r.Bit()) return std::nullopt;  // no timing information
  r.Bits(32);                         // num_units_in_tick, time_scale
  r.Bits(32);
  const bool fixed = r.Bit() != 0;
  // A read past the end means the flag was never really there.
  if (r.overrun) return std::nullopt;
  return fixed;
}

// A missing name and a non-numeric value both give 0.
int IntOption(const std::map<std::string, std::string>& options, const char* name) {
  const auto it = options.find(name);
  return it == options.end() ? 0 : std::atoi(it->second.c_str());
}

}  // namespace

void ReadX264Settings(const uint8_t* data, size_t size, X264StreamSettings& settings) {
  for (const std::span<const uint8_t> nal : NalUnits(data, size)) {
    const int type = nal[0] & 0x1F;
    if (type == kNalSps) {
      // An SPS without timing information leaves the earlier flag in place.
      if (const auto fixed = FixedFrameRate(nal)) settings.fixed_frame_rate = fixed;
    } else if (type == kNalSei) {
      // The text is ASCII, so no emulation prevention byte falls in it.
      const std::string_view payload(reinterpret_cast<const char*>(nal.data()), nal.size());
      // The search covers the whole unit, header byte included. The text ends at the first NUL or
      // at the end of the unit.
      const size_t start = payload.find(kVersionMark);
      if (start == std::string_view::npos) continue;
      std::string_view text = payload.substr(start);
      text = text.substr(0, text.find('\0'));
      const size_t options = text.find(kOptionsMark);
      if (options == std::string_view::npos) continue;
      // Version and options are set only when both marks are found, and a later such SEI
      // overwrites them.
      settings.options = std::string(text.substr(options + kOptionsMark.size()));
      // "x264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - ...": the
      // version is up to the second " - ".
      settings.version = std::string(text.substr(0, text.find(" - ", kVersionMark.size())));
    }
  }
}

std::map<std::string, std::string> ParseX264Options(const std::string& text) {
  std::map<std::string, std::string> options;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    // Words without '=' are dropped. The value is everything after the first '=', and a repeated
    // name keeps its last value. Example: "cabac=0 ref=1 x" gives cabac 0 and ref 1.
    if (eq != std::string::npos) options[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return options;
}

std::vector<std::string> FrameDelays(const X264StreamSettings& settings) {
  std::vector<std::string> delays;
  if (settings.options.empty()) {
    delays.push_back("the stream carries no x264 options text");
  } else {
    const auto options = ParseX264Options(settings.options);
    if (const int b = IntOption(options, "bframes"); b > 0) {
      delays.push_back("bframes=" + std::to_string(b) + ": B-frames hold pictures back");
    }
    // x264 writes rc_lookahead only where it counts (mbtree or a VBV buffer).
    if (const int lookahead = IntOption(options, "rc_lookahead"); lookahead > 0) {
      delays.push_back("rc_lookahead=" + std::to_string(lookahead) + ": the rate control looks ahead");
    }
    // threads=2 with sliced_threads=1, as in kVidpumpX264Params, adds no line.
    if (const int threads = IntOption(options, "threads"); threads > 1 && IntOption(options, "sliced_threads") == 0) {
      delays.push_back("threads=" + std::to_string(threads) + " sliced_threads=0: frame threads hold pictures back");
    }
  }
  // A missing flag and a cleared flag each add a line; only a set flag adds none.
  if (!settings.fixed_frame_rate) {
    delays.push_back("the stream's SPS gives no fixed_frame_rate_flag");
  } else if (!*settings.fixed_frame_rate) {
    delays.push_back("fixed_frame_rate_flag=0: variable-rate input, each picture held for the next one's time stamp");
  }
  return delays;
}

std::vector<std::string> OptionDifferences(const std::string& a, const std::string& b,
                                           const std::vector<std::string>& may_differ) {
  const auto first = ParseX264Options(a), second = ParseX264Options(b);
  std::map<std::string, std::pair<std::string, std::string>> both;
  // Each name maps to its value in a and its value in b, with "-" for a side that lacks it, and
  // the map keeps the lines in name order. Example: a "ref=1 crf=27" and b "ref=3" give "crf: 27 /
  // -" and "ref: 1 / 3".
  for (const auto& [name, value] : first) both[name] = {value, "-"};
  for (const auto& [name, value] : second) {
    auto [it, fresh] = both.try_emplace(name, "-", value);
    if (!fresh) it->second.second = value;
  }
  std::vector<std::string> differences;
  for (const auto& [name, values] : both) {
    if (values.first == values.second) continue;
    if (std::find(may_differ.begin(), may_differ.end(), name) != may_differ.end()) continue;
    differences.push_back(name + ": " + values.first + " / " + values.second);
  }
  return differences;
}

}  // namespace cv::test
