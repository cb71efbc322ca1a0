// Generic colour conversions (CpuVariant 0, the reference for the others).
#include "vidpump/imaging/color_convert_impl.h"

#include <cstddef>

namespace cv::imaging {
namespace {

struct Bgr24Pixel {
  static constexpr int kBytes = 3;
  static void Read(const uint8_t* p, int32_t& b, int32_t& g, int32_t& r) {
    b = p[0];
    g = p[1];
    r = p[2];
  }
};

struct Bgra32Pixel {
  static constexpr int kBytes = 4;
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

template <class Pixel>
uint8_t LumaAt(const uint8_t* p) {
  int32_t b, g, r;
  Pixel::Read(p, b, g, r);
  return static_cast<uint8_t>(LumaOf(b, g, r));
}

// kLumaAtOddEdges: an odd last column or row still gets its Y samples.
template <class Pixel, bool kLumaAtOddEdges>
ImageStatus ConvertToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                            const int32_t steps[3], ImageSize size) {
  const ImageStatus st = CheckYuv420Args(src, planes, steps, size);
  if (st != kStatusOk) return st;
  const ptrdiff_t ss = srcStep, ys = steps[0], cbs = steps[1], crs = steps[2];
  const int32_t blockCols = size.width / 2, blockRows = size.height / 2;
  constexpr int kB = Pixel::kBytes;
  for (ptrdiff_t r = 0; r < blockRows; ++r) {
    const uint8_t* s0 = src + 2 * r * ss;
    const uint8_t* s1 = s0 + ss;
    uint8_t* y0 = planes[0] + 2 * r * ys;
    uint8_t* y1 = y0 + ys;
    uint8_t* cb = planes[1] + r * cbs;
    uint8_t* cr = planes[2] + r * crs;
    for (ptrdiff_t c = 0; c < blockCols; ++c) {
      int32_t b[4], g[4], rr[4];
      Pixel::Read(s0 + (2 * c) * kB, b[0], g[0], rr[0]);
      Pixel::Read(s0 + (2 * c + 1) * kB, b[1], g[1], rr[1]);
      Pixel::Read(s1 + (2 * c) * kB, b[2], g[2], rr[2]);
      Pixel::Read(s1 + (2 * c + 1) * kB, b[3], g[3], rr[3]);
      y0[2 * c] = static_cast<uint8_t>(LumaOf(b[0], g[0], rr[0]));
      y0[2 * c + 1] = static_cast<uint8_t>(LumaOf(b[1], g[1], rr[1]));
      y1[2 * c] = static_cast<uint8_t>(LumaOf(b[2], g[2], rr[2]));
      y1[2 * c + 1] = static_cast<uint8_t>(LumaOf(b[3], g[3], rr[3]));
      const int32_t sb = b[0] + b[1] + b[2] + b[3];
      const int32_t sg = g[0] + g[1] + g[2] + g[3];
      const int32_t sr = rr[0] + rr[1] + rr[2] + rr[3];
      cb[c] = static_cast<uint8_t>(CbOf(sb, sg, sr));
      cr[c] = static_cast<uint8_t>(CrOf(sb, sg, sr));
    }
    if (kLumaAtOddEdges && (size.width & 1)) {
      const ptrdiff_t x = size.width - 1;
      y0[x] = LumaAt<Pixel>(s0 + x * kB);
      y1[x] = LumaAt<Pixel>(s1 + x * kB);
    }
  }
  if (kLumaAtOddEdges && (size.height & 1)) {
    const ptrdiff_t y = size.height - 1;
    const uint8_t* s = src + y * ss;
    uint8_t* out = planes[0] + y * ys;
    for (ptrdiff_t x = 0; x < size.width; ++x) out[x] = LumaAt<Pixel>(s + x * kB);
  }
  if (kLumaAtOddEdges) return kStatusOk;
  return ((size.width | size.height) & 1) ? kStatusOddSize : kStatusOk;
}

}  // namespace

ImageStatus CheckYuv420Args(const void* src, uint8_t* const planes[3], const int32_t steps[3],
                            ImageSize size) {
  if (src == nullptr || planes == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
      planes[2] == nullptr || steps == nullptr) {
    return kStatusNullPointer;
  }
  if (size.width < 2 || size.height < 2) return kStatusSizeError;
  return kStatusOk;
}

namespace generic {

ImageStatus ConvertBgr24ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                 const int32_t steps[3], ImageSize size) {
  return ConvertToYuv420<Bgr24Pixel, false>(src, srcStep, planes, steps, size);
}

ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  return ConvertToYuv420<Bgra32Pixel, false>(src, srcStep, planes, steps, size);
}

ImageStatus ConvertRgb565ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  return ConvertToYuv420<Rgb565Pixel, true>(src, srcStep, planes, steps, size);
}

ImageStatus ConvertRgb565ToBgr24(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                 int32_t dstStep, ImageSize size) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (size.width < 1 || size.height < 1) return kStatusSizeError;
  if (srcStep < 1 || dstStep < 1) return kStatusStepError;
  const ptrdiff_t ss = srcStep & ~1, ds = dstStep;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    const uint8_t* in = s + y * ss;
    uint8_t* out = dst + y * ds;
    for (ptrdiff_t x = 0; x < size.width; ++x) {
      int32_t b, g, r;
      Rgb565Pixel::Read(in + 2 * x, b, g, r);
      out[3 * x] = static_cast<uint8_t>(b);
      out[3 * x + 1] = static_cast<uint8_t>(g);
      out[3 * x + 2] = static_cast<uint8_t>(r);
    }
  }
  return kStatusOk;
}

}  // namespace generic
}  // namespace cv::imaging
