// Generic colour conversions (CpuVariant 0, the reference for the others).
#include "vidpump/imaging/color_convert_impl.h"

#include <cstddef>

namespace cv::imaging {
namespace {

// Reads one pixel's B, G and R through Pixel::Read and narrows LumaOf of them to a byte; it only
// fills Y samples that no 2 x 2 block covers.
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
  // A failed check returns before any plane is written.
  const ImageStatus st = CheckYuv420Args(src, planes, steps, size);
  if (st != kStatusOk) return st;
  // Integer halving drops an odd last column or row: width 5 gives 2 block columns covering
  // columns 0 to 3, and column 4 is reached only through the kLumaAtOddEdges branches.
  const int32_t blockCols = size.width / 2, blockRows = size.height / 2;
  constexpr int kB = Pixel::kBytes;
  for (ptrdiff_t r = 0; r < blockRows; ++r) {
    const BlockRow row(src, srcStep, planes, steps, r);
    for (ptrdiff_t c = 0; c < blockCols; ++c) {
      // Each block reads two pixels from each of the two source rows, writes two Y samples per
      // row, and writes one Cb and one Cr.
      ConvertBlock<Pixel>(row.s0 + 2 * c * kB, row.s1 + 2 * c * kB, row.y0 + 2 * c, row.y1 + 2 * c,
                          row.cb + c, row.cr + c);
    }
    // For width 5, x is 4, and both rows of this block row get that column's Y.
    if (kLumaAtOddEdges && (size.width & 1)) {
      const ptrdiff_t x = size.width - 1;
      row.y0[x] = LumaAt<Pixel>(row.s0 + x * kB);
      row.y1[x] = LumaAt<Pixel>(row.s1 + x * kB);
    }
  }
  // The odd last row gets Y for every column, its last column included when the width is odd, but
  // no Cb or Cr, since no block pairs it with a lower row.
  if (kLumaAtOddEdges && (size.height & 1)) {
    const ptrdiff_t y = size.height - 1;
    const uint8_t* s = src + y * srcStep;
    uint8_t* out = planes[0] + y * steps[0];
    for (ptrdiff_t x = 0; x < size.width; ++x) out[x] = LumaAt<Pixel>(s + x * kB);
  }
  if (kLumaAtOddEdges) return kStatusOk;
  // Without edge filling, the even part is still converted, and an odd width or height only
  // changes the returned status.
  return ((size.width | size.height) & 1) ? kStatusOddSize : kStatusOk;
}

}  // namespace

ImageStatus CheckYuv420Args(const void* src, uint8_t* const planes[3], const int32_t steps[3],
                            ImageSize size) {
  if (src == nullptr || planes == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
      planes[2] == nullptr || steps == nullptr) {
    return kStatusNullPointer;
  }
  // Below 2 there would be no whole block to convert.
  if (size.width < 2 || size.height < 2) return kStatusSizeError;
  return kStatusOk;
}

namespace generic {

// Converts block columns first to end - 1 of one block row; each block spans two 4-byte pixels, so
// block 3 reads bytes 24 to 31 of each row.
void ConvertBgra32Blocks(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                         uint8_t* cb, uint8_t* cr, ptrdiff_t first, ptrdiff_t end) {
  for (ptrdiff_t c = first; c < end; ++c) {
    ConvertBlock<BgrPixel<4>>(s0 + 8 * c, s1 + 8 * c, y0 + 2 * c, y1 + 2 * c, cb + c, cr + c);
  }
}

ImageStatus ConvertBgr24ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                 const int32_t steps[3], ImageSize size) {
  return ConvertToYuv420<BgrPixel<3>, false>(src, srcStep, planes, steps, size);
}

ImageStatus ConvertBgra32ToYuv420(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                                  const int32_t steps[3], ImageSize size) {
  return ConvertToYuv420<BgrPixel<4>, false>(src, srcStep, planes, steps, size);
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
  // The source step is rounded down to an even byte count, so 641 becomes 640; the destination
  // step is used as given.
  const ptrdiff_t ss = srcStep & ~1, ds = dstStep;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    const uint8_t* in = s + y * ss;
    uint8_t* out = dst + y * ds;
    for (ptrdiff_t x = 0; x < size.width; ++x) {
      int32_t b, g, r;
      // Each source pixel is two bytes, hence the offset of 2 * x.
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
