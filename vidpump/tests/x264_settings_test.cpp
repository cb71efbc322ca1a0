// The benches' check of an encoder's stream (tests/support/h264/x264_settings)
// against x264's own count of the pictures it holds back, and the peer's
// option string against vidpump's encoder settings.
#include "tests/support/h264/x264_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vidpump/h264_encoder.h"

namespace cv::vidpump {
namespace {

using test::FrameDelays;
using test::OptionDifferences;
using test::X264StreamSettings;

// Every encode in this file uses this one picture size, both for vidpump's parameters and for the
// option-string ones.
constexpr int kWidth = 320, kHeight = 240;

// Each line gets a newline and two spaces in front, so the lines print indented under a failure
// message; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

struct Encoded {
  // Stays -1 when x264_encoder_open refuses the parameters, which the delay test asserts against
  // before it looks at the settings.
  int delayed = -1;  // x264_encoder_maximum_delayed_frames
  X264StreamSettings settings;
};

// Opens x264 with `param`, encodes changing pictures until the first frame
// comes out, and reads the settings from what came out.
Encoded EncodeWith(x264_param_t param) {
  Encoded e;
  // Overrides whatever the caller set, so every case is fed I420 pictures and the encoder prints
  // no log lines.
  param.i_csp = X264_CSP_I420;
  param.i_log_level = X264_LOG_NONE;
  x264_t* encoder = x264_encoder_open(&param);
  if (encoder == nullptr) return e;
  // Read once, straight after opening and before any picture: this is x264's own count that
  // FrameDelays is checked against.
  e.delayed = x264_encoder_maximum_delayed_frames(encoder);
  x264_picture_t in, out;
  x264_picture_alloc(&in, X264_CSP_I420, kWidth, kHeight);
  // Stops at the first call that completes the settings, or after 64 pictures. Each picture gets a
  // different flat luma (16, 19, 22 … up to 205 at frame 63), so successive inputs differ. Chroma
  // 128 keeps them grey.
  for (int frame = 0; frame < 64 && !e.settings.complete(); ++frame) {
    std::memset(in.img.plane[0], 16 + frame * 3, static_cast<size_t>(kWidth) * kHeight);
    std::memset(in.img.plane[1], 128, static_cast<size_t>(kWidth) * kHeight / 4);
    std::memset(in.img.plane[2], 128, static_cast<size_t>(kWidth) * kHeight / 4);
    in.i_pts = frame;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder, &nals, &count, &in, &out);
    // x264 writes the payloads of one call one after another in memory, so the first payload's
    // pointer with the call's total size covers every NAL unit it returned.
    if (size > 0) test::ReadX264Settings(nals[0].p_payload, static_cast<size_t>(size), e.settings);
  }
  // The picture's planes are freed before the encoder is closed. Both happen on every path after a
  // successful open.
  x264_picture_clean(&in);
  x264_encoder_close(encoder);
  return e;
}

x264_param_t VidpumpParams() {
  x264_param_t p;
  // vidpump's own parameter setup at the test size; each case below starts from a fresh copy of
  // it.
  SetupEncoderParams(&p, kWidth, kHeight, 27, false);
  return p;
}

// The library's defaults with an option string on top, as ffmpeg's
// -x264-params and GStreamer's option-string give it.
x264_param_t ParamsFromString(const std::string& text) {
  x264_param_t p;
  x264_param_default(&p);
  p.i_width = kWidth;
  p.i_height = kHeight;
  // Splits the text on ':' into name=value items. For "a=1:b=2" the first pass takes "a=1" (end 3)
  // and then moves start to 4 for "b=2". A trailing ':' leaves start at the size and ends the
  // loop.
  size_t start = 0;
  while (start < text.size()) {
    // find gives npos when no ':' is left; min turns that into the end of the text.
    const size_t end = std::min(text.find(':', start), text.size());
    const std::string item = text.substr(start, end - start);
    const size_t eq = item.find('=');
    EXPECT_EQ(x264_param_parse(&p, item.substr(0, eq).c_str(), item.substr(eq + 1).c_str()), 0) << item;
    start = end + 1;
  }
  return p;
}

TEST(X264Settings, FrameDelaysAgreeWithTheEncodersOwnCount) {
  struct Case {
    const char* name;
    std::function<void(x264_param_t&)> change;
  };
  const Case cases[] = {
      {"vidpump's settings", [](x264_param_t&) {}},
      {"vidpump's WAN settings (VBV buffer)", [](x264_param_t& p) { p.rc.i_vbv_buffer_size = 800; }},
      {"one thread", [](x264_param_t& p) { p.i_threads = 1; }},
      {"variable-rate input", [](x264_param_t& p) { p.b_vfr_input = 1; }},
      {"B-frames", [](x264_param_t& p) { p.i_bframe = 2; }},
      {"mbtree lookahead",
       [](x264_param_t& p) {
         p.rc.b_mb_tree = 1;
         p.rc.i_lookahead = 10;
       }},
      {"VBV lookahead",
       [](x264_param_t& p) {
         p.rc.i_vbv_buffer_size = 800;
         p.rc.i_lookahead = 10;
       }},
      {"frame threads",
       [](x264_param_t& p) {
         p.i_threads = 2;
         p.b_sliced_threads = 0;
       }},
      {"library defaults", [](x264_param_t& p) { x264_param_default(&p), p.i_width = kWidth, p.i_height = kHeight; }},
  };
  // Changes are applied one at a time to vidpump's parameters, so each case differs from the first
  // in one respect only. The last case replaces them all.
  for (const Case& c : cases) {
    x264_param_t p = VidpumpParams();
    c.change(p);
    const Encoded e = EncodeWith(p);
    ASSERT_GE(e.delayed, 0) << c.name << ": x264 refused the settings";
    ASSERT_TRUE(e.settings.complete()) << c.name << ": options '" << e.settings.options << "'";
    const auto delays = FrameDelays(e.settings);
    // The check must name no delay exactly when x264 holds no pictures back, and name at least one
    // whenever it holds any.
    EXPECT_EQ(delays.empty(), e.delayed == 0) << c.name << ": x264 holds " << e.delayed << " pictures; the check says"
                                              << Joined(delays) << "\noptions " << e.settings.options;
  }
}

TEST(X264Settings, StreamWithoutSettingsIsNotTakenForUndelayed) {
  X264StreamSettings none;
  // A stream that carries no settings must count as not complete and give two delay lines, not an
  // empty list.
  test::ReadX264Settings(std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84}, none);
  EXPECT_FALSE(none.complete());
  EXPECT_EQ(FrameDelays(none).size(), 2u);
}

// The peer benches run ffmpeg and GStreamer with kVidpumpX264Params: x264
// must then hold nothing back and write vidpump's options.
TEST(X264Settings, PeerOptionStringIsVidpumpsEncoderWithoutDelay) {
  const Encoded peer = EncodeWith(ParamsFromString(test::kVidpumpX264Params));
  const Encoded ours = EncodeWith(VidpumpParams());
  ASSERT_TRUE(peer.settings.complete() && ours.settings.complete());
  EXPECT_EQ(peer.delayed, 0);
  EXPECT_TRUE(FrameDelays(peer.settings).empty()) << Joined(FrameDelays(peer.settings));
  // Threads, lookahead threads and slices are left out of the comparison; every other option must
  // match.
  EXPECT_EQ(peer.settings.fixed_frame_rate, ours.settings.fixed_frame_rate);
  // vidpump takes up to two slice threads as the processor allows; the
  // string names two.
  EXPECT_EQ(OptionDifferences(ours.settings.options, peer.settings.options, {"threads", "lookahead_threads", "slices"}),
            std::vector<std::string>{})
      << "vidpump: " << ours.settings.options << "\npeer:    " << peer.settings.options;
}

TEST(X264Settings, OptionDifferencesNameEachChangedOrMissingOption) {
  // Option order does not matter. Each difference reads "name: first / second", with "-" for the
  // side that lacks the option.
  EXPECT_EQ(OptionDifferences("cabac=0 ref=1 bframes=0", "ref=1 cabac=0 bframes=0"), std::vector<std::string>{});
  EXPECT_EQ(OptionDifferences("cabac=0 ref=1 threads=2", "cabac=1 threads=1 weightp=0", {"threads"}),
            (std::vector<std::string>{"cabac: 0 / 1", "ref: 1 / -", "weightp: - / 0"}));
}

}  // namespace
}  // namespace cv::vidpump
