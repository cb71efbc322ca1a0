#pragma once
// Test helper: an independent H.264 decoder (libavcodec) for checking what
// vidpump sends. One access unit in, at most one picture out, no delay.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cv::test {

// A decoded picture in planar 4:2:0, tightly packed.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  bool key_frame = false;
  std::vector<uint8_t> y, cb, cr;

  uint8_t Y(int x, int yy) const { return y[static_cast<size_t>(yy) * width + x]; }
  uint8_t Cb(int x, int yy) const { return cb[static_cast<size_t>(yy / 2) * (width / 2) + x / 2]; }
  uint8_t Cr(int x, int yy) const { return cr[static_cast<size_t>(yy / 2) * (width / 2) + x / 2]; }

  struct Rgb {
    int r, g, b;
  };
  // Studio-range BT.601 back to 8-bit RGB (the colour of the pixel as shown).
  Rgb RgbAt(int x, int yy) const;
  // Mean RGB over a rectangle (clipped to the picture).
  Rgb MeanRgb(int x0, int y0, int w, int h) const;
  // Empty when a 200-pixel square `inset` pixels in from the top left corner
  // is red and one as far in from the top right corner is blue (the screen
  // the suites paint in two halves); otherwise what the two squares show.
  std::string RedLeftBlueRightProblem(int inset) const;
};

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one access unit (Annex B). nullopt when the decoder returned no
  // picture for it; error() then tells whether it refused the data.
  std::optional<DecodedPicture> Decode(const uint8_t* data, size_t size);
  std::optional<DecodedPicture> Decode(const std::vector<uint8_t>& au) { return Decode(au.data(), au.size()); }
  const std::string& error() const { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// The NAL units of an Annex-B block, each from its header byte (start codes
// and the zero bytes before them left out).
std::vector<std::span<const uint8_t>> NalUnits(const uint8_t* data, size_t size);

// NAL unit types of an Annex-B block in order (5 IDR slice, 1 non-IDR slice,
// 7 SPS, 8 PPS, 6 SEI ...). Empty when the block holds no start code.
std::vector<int> NalUnitTypes(const uint8_t* data, size_t size);
inline std::vector<int> NalUnitTypes(const std::vector<uint8_t>& au) { return NalUnitTypes(au.data(), au.size()); }

// NAL unit types used by the checks.
inline constexpr int kNalSlice = 1, kNalIdr = 5, kNalSei = 6, kNalSps = 7, kNalPps = 8;

// True when the block starts with SPS and PPS and holds an IDR slice: what
// the first frame of every new encoder looks like.
bool IsIdrWithParameterSets(const std::vector<uint8_t>& au);

// Size of the largest NAL unit in the block, start code excluded.
size_t LargestNalUnit(const uint8_t* data, size_t size);

}  // namespace cv::test
