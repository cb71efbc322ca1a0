// The encoder as the video link needs it: one frame for every picture, an
// IDR with SPS and PPS after every opening, slices that fit a packet, and
// pictures an independent decoder reads back.
#include "vidpump/h264_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/fd_capture.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/input/input_test_support.h"
#include "vidpump/vidpump_log.h"

namespace cv::vidpump {
namespace {

using test::DecodedPicture;
using test::H264Decoder;
using test::NalUnitTypes;

using test::kNalIdr;
using test::kNalPps;
using test::kNalSlice;
using test::kNalSps;

// Flat planes with a bright square that moves with the frame number.
void FillPlanes(H264Encoder& enc, int frame, uint8_t y, uint8_t cb, uint8_t cr) {
  const int w = enc.width(), h = enc.height();
  uint8_t* const* p = enc.planes();
  const int32_t* s = enc.steps();
  for (int row = 0; row < h; ++row) std::memset(p[0] + row * s[0], y, w);
  for (int row = 0; row < h / 2; ++row) {
    std::memset(p[1] + row * s[1], cb, w / 2);
    std::memset(p[2] + row * s[2], cr, w / 2);
  }
  const int x0 = (frame * 8) % (w - 32), y0 = (frame * 4) % (h - 32);
  for (int row = y0; row < y0 + 32; ++row) std::memset(p[0] + row * s[0] + x0, 235, 32);
}

// Opens `enc` with the link's parameters at the given size and quality.
::testing::AssertionResult OpenAt(H264Encoder& enc, int width, int height, uint32_t quality = 27, bool wan = false) {
  x264_param_t p;
  SetupEncoderParams(&p, width, height, quality, wan);
  if (enc.Open(&p, 0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "encoder refused " << width << "x" << height;
}

std::vector<uint8_t> EncodeOne(H264Encoder& enc, int64_t pts) {
  const uint8_t* data = nullptr;
  const int size = enc.Encode(pts, &data);
  if (size <= 0) return {};
  return std::vector<uint8_t>(data, data + size);
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(H264Encoder, EveryPictureGivesItsFrameAtOnce) {
  H264Encoder enc;
  ASSERT_TRUE(OpenAt(enc, 320, 240));
  H264Decoder dec;
  for (int i = 0; i < 40; ++i) {
    FillPlanes(enc, i, 60, 128, 128);
    auto au = EncodeOne(enc, i);
    ASSERT_FALSE(au.empty()) << "picture " << i << " held back by the encoder";
    auto pic = dec.Decode(au);
    ASSERT_TRUE(pic) << "picture " << i << ": " << dec.error();
    EXPECT_EQ(pic->width, 320);
    EXPECT_EQ(pic->height, 240);
  }
}

TEST(H264Encoder, OpeningStartsWithIdrAndHeadersThenOnlyPSlices) {
  H264Encoder enc;
  ASSERT_TRUE(OpenAt(enc, 320, 240));
  for (int i = 0; i < 10; ++i) {
    FillPlanes(enc, i, 80, 128, 128);
    auto types = NalUnitTypes(EncodeOne(enc, i));
    if (i == 0) {
      ASSERT_GE(types.size(), 3u);
      EXPECT_EQ(types[0], kNalSps);
      EXPECT_EQ(types[1], kNalPps);
      EXPECT_TRUE(Contains(types, kNalIdr));
    } else {
      EXPECT_FALSE(Contains(types, kNalIdr)) << "frame " << i;
      EXPECT_FALSE(Contains(types, kNalSps)) << "frame " << i;
      EXPECT_TRUE(Contains(types, kNalSlice)) << "frame " << i;
    }
  }
  // A new encoder (a restart, here at another size) begins with an IDR again,
  // although the pts keeps counting.
  ASSERT_TRUE(OpenAt(enc, 160, 120));
  FillPlanes(enc, 0, 80, 128, 128);
  auto au = EncodeOne(enc, 10);
  auto types = NalUnitTypes(au);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], kNalSps);
  EXPECT_TRUE(Contains(types, kNalIdr));
  H264Decoder dec;
  auto pic = dec.Decode(au);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 160);
  EXPECT_EQ(pic->height, 120);
}

TEST(H264Encoder, SlicesFitOnePacket) {
  H264Encoder enc;
  ASSERT_TRUE(OpenAt(enc, 640, 480));
  // Noise makes the first picture large, so it must be cut into many slices.
  uint8_t* const* planes = enc.planes();
  for (int i = 0; i < 640 * 480; ++i) planes[0][i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  auto au = EncodeOne(enc, 0);
  ASSERT_GT(au.size(), 20000u);
  EXPECT_LE(test::LargestNalUnit(au.data(), au.size()), 1500u);
}

// Colours survive the trip: planes in, an independent decoder's planes out.
TEST(H264Encoder, DecodedPlanesMatchTheInput) {
  H264Encoder enc;
  ASSERT_TRUE(OpenAt(enc, 256, 128));
  uint8_t* const* planes = enc.planes();
  const int32_t* s = enc.steps();
  // Left half one colour, right half another.
  for (int row = 0; row < 128; ++row) {
    std::memset(planes[0] + row * s[0], 41, 128);
    std::memset(planes[0] + row * s[0] + 128, 210, 128);
  }
  for (int row = 0; row < 64; ++row) {
    std::memset(planes[1] + row * s[1], 240, 64);
    std::memset(planes[1] + row * s[1] + 64, 16, 64);
    std::memset(planes[2] + row * s[2], 110, 64);
    std::memset(planes[2] + row * s[2] + 64, 146, 64);
  }
  H264Decoder dec;
  auto pic = dec.Decode(EncodeOne(enc, 0));
  ASSERT_TRUE(pic) << dec.error();
  EXPECT_NEAR(pic->Y(60, 60), 41, 3);
  EXPECT_NEAR(pic->Cb(60, 60), 240, 3);
  EXPECT_NEAR(pic->Cr(60, 60), 110, 3);
  EXPECT_NEAR(pic->Y(200, 60), 210, 3);
  EXPECT_NEAR(pic->Cb(200, 60), 16, 3);
  EXPECT_NEAR(pic->Cr(200, 60), 146, 3);
}

TEST(H264Encoder, RefusedParametersLeaveNothingOpen) {
  x264_param_t p;
  SetupEncoderParams(&p, 321, 240, 27, false);  // 4:2:0 needs even sizes
  p.i_log_level = X264_LOG_NONE;
  H264Encoder enc;
  EXPECT_FALSE(enc.Open(&p, 1000));
  EXPECT_FALSE(enc.is_open());
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  EXPECT_LT(enc.Encode(0, &data), 0);
  EXPECT_EQ(data, nullptr);
}

// The library's information lines (its processor features, the profile, the
// statistics at the end) go to vidpump's log, not to deskhost's terminal.
TEST(H264Encoder, TheLibrarysMessagesGoToTheLogNotToStandardError) {
  static const bool added = (Logger().AddLogger<test::CapturingLogger>(""), true);
  (void)added;
  test::CapturingLogger::Take();
  test::FdCapture err(2);
  {
    H264Encoder enc;
    ASSERT_TRUE(OpenAt(enc, 320, 240));
    EXPECT_FALSE(EncodeOne(enc, 0).empty());
  }
  EXPECT_EQ(err.Finish(), "");
  std::string log;
  for (const auto& r : test::CapturingLogger::Take()) log += r;
  EXPECT_NE(log.find("(x264) using cpu capabilities"), std::string::npos) << log;
  EXPECT_NE(log.find("(x264) profile"), std::string::npos) << log;
}

// A WAN session's lower quality gives smaller frames for the same picture.
TEST(H264Encoder, QualityIsTheRateFactor) {
  size_t bytes[2];
  const uint32_t quality[2] = {27, 32};
  for (int k = 0; k < 2; ++k) {
    H264Encoder enc;
    ASSERT_TRUE(OpenAt(enc, 320, 240, quality[k], k == 1));
    for (int i = 0; i < 320 * 240; ++i) enc.planes()[0][i] = static_cast<uint8_t>(i * 37 >> 3);
    bytes[k] = EncodeOne(enc, 0).size();
  }
  EXPECT_LT(bytes[1], bytes[0]);
}

}  // namespace
}  // namespace cv::vidpump
