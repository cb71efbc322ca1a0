#pragma once
// Implementations behind the dispatched colour conversions.
#include <cstddef>
#include <cstdint>

#include "vidpump/imaging/image_types.h"

namespace cv::imaging {

// Studio-range integer coefficients: Y from one pixel, Cb and Cr from the sums
// of a 2 x 2 block's four B, G and R (each sum 0 to 1020).
inline int32_t LumaOf(int32_t b, int32_t g, int32_t r) {
  return (6423 * b + 33030 * g + 16843 * r + 1081344) >> 16;
}
inline int32_t CbOf(int32_t sb, int32_t sg, int32_t sr) {
  return (28770 * sb - 19071 * sg - 9699 * sr + 33587200) >> 18;
}
inline int32_t CrOf(int32_t sb, int32_t sg, int32_t sr) {
  return (28770 * sr - 24117 * sg - 4653 * sb + 33587200) >> 18;
}

// How a pixel's B, G and R are read, per source layout.
template <int kPixelBytes>
struct BgrPixel {  // Bgr24 (3 bytes) and Bgra32 (4 bytes, the fourth ignored)
  static constexpr int kBytes = kPixelBytes;
  static void Read(const uint8_t* p, int32_t& b, int32_t& g, int32_t& r) {
    b = p[0];
    g = p[1];
    r = p[2];
  }
};

// Read byte by byte: little-endian whatever the host, and any alignment.
struct Rgb565Pixel {
  static constexpr int kBytes = 2;
  static void Read(const uint8_t* p, int32_t& b, int32_t& g, int32_t& r) {
    const int32_t w = p[0] | (p[1] << 8);
    b = (w & 31) * 8;
    g = ((w >> 5) & 63) * 4;
    r = (w >> 11) * 8;
  }
};

// Block row r of a conversion: source rows 2r and 2r + 1, their Y rows, and
// row r of Cb and Cr.
struct BlockRow {
  BlockRow(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3], const int32_t steps[3],
           ptrdiff_t r)
      : s0(src + 2 * r * srcStep),
        s1(s0 + srcStep),
        y0(planes[0] + 2 * r * steps[0]),
        y1(y0 + steps[0]),
        cb(planes[1] + r * steps[1]),
        cr(planes[2] + r * steps[2]) {}
  const uint8_t* s0;
  const uint8_t* s1;
  uint8_t* y0;
  uint8_t* y1;
  uint8_t* cb;
  uint8_t* cr;
};

// One 2 x 2 block: s0 and s1 point at its two source pixels in rows 2r and
// 2r + 1; four Y samples at y0[0..1] and y1[0..1], one Cb and one Cr.
template <class Pixel>
inline void ConvertBlock(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                         uint8_t* cb, uint8_t* cr) {
  const uint8_t* px[4] = {s0, s0 + Pixel::kBytes, s1, s1 + Pixel::kBytes};
  uint8_t* out[4] = {y0, y0 + 1, y1, y1 + 1};
  int32_t sb = 0, sg = 0, sr = 0;
  for (int k = 0; k < 4; ++k) {
    int32_t b, g, r;
    Pixel::Read(px[k], b, g, r);
    *out[k] = static_cast<uint8_t>(LumaOf(b, g, r));
    sb += b;
    sg += g;
    sr += r;
  }
  *cb = static_cast<uint8_t>(CbOf(sb, sg, sr));
  *cr = static_cast<uint8_t>(CrOf(sb, sg, sr));
}

// Argument checks shared by the three YCbCr conversions.
ImageStatus CheckYuv420Args(const void* src, uint8_t* const planes[3], const int32_t steps[3],
                            ImageSize size);

namespace generic {
// Blocks first to end - 1 of one block row of a Bgra32 picture (s0, s1: its
// two source rows; y0, y1: their Y rows): what the SIMD kernels leave over.
// Built with the generic code, so the SIMD files need none of the inline
// helpers above (which would be compiled for their instruction sets).
void ConvertBgra32Blocks(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                         uint8_t* cb, uint8_t* cr, ptrdiff_t first, ptrdiff_t end);
ImageStatus ConvertBgr24ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                 const int32_t steps[3], ImageSize size);
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
ImageStatus ConvertRgb565ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
ImageStatus ConvertRgb565ToBgr24(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                 int32_t dstStep, ImageSize size);
}  // namespace generic

#if defined(__x86_64__) || defined(__i386__)
// Built for the instruction set each namespace names (per-file target flags);
// the table calls each only in the variants whose probe guarantees it.
namespace sse2 {
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
}  // namespace sse2
namespace ssse3 {
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
}  // namespace ssse3
namespace sse41 {
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
}  // namespace sse41
namespace avx {
// Runs the AVX2 kernel when the processor has AVX2 (its own check: the
// feature word has no AVX2 bit), else the same kernel as SSE4.1 in VEX form.
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
// The VEX-encoded 128-bit kernel alone.
ImageStatus ConvertBgra32ToYuv420Vex(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                     const int32_t steps[3], ImageSize size);
}  // namespace avx
namespace avx2 {
ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size);
// The VEX-encoded 128-bit kernel alone.
ImageStatus ConvertBgra32ToYuv420Vex(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                     const int32_t steps[3], ImageSize size);
}  // namespace avx2
#endif

}  // namespace cv::imaging
