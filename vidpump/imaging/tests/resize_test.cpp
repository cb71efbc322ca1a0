// Linear 8-bit resize: exact results at vidpump's factors against an
// independent rational reference, invariants at any factor, argument checks,
// work-buffer sizes, and exact-size buffers (meaningful under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/tests/imaging_test_util.h"

namespace cv::imaging {
namespace {

using testing::ForEachVariant;
using testing::RandomBytes;
using testing::WorkBuffer;

// Fill byte for images built with seed 0, so a destination that starts as kFill everywhere shows
// any byte the resize writes by mistake.
constexpr uint8_t kFill = 0x5C;

// An image in a vector of exactly step x height bytes, so any read or write
// past it is caught by AddressSanitizer.
struct Image {
  // Rows are w x bpp bytes plus pad, and the vector holds exactly step x h bytes, last row's pad
  // included. A nonzero seed gives reproducible random bytes; seed 0 gives kFill everywhere.
  // data's initializer reads step, so step must stay declared before data.
  Image(int w_, int h_, int bpp_, int pad, uint32_t seed)
      : w(w_),
        h(h_),
        bpp(bpp_),
        step(w_ * bpp_ + pad),
        data(seed ? RandomBytes(static_cast<size_t>(step) * h_, seed)
                  : std::vector<uint8_t>(static_cast<size_t>(step) * h_, kFill)) {}
  // Width and height in pixels, bytes per pixel (3 or 4 in these tests) and bytes per row
  // including the padding.
  int w, h, bpp, step;
  std::vector<uint8_t> data;
  // Byte c of pixel (x, y); rows are step bytes apart, so padding is never read through this.
  uint8_t At(int x, int y, int c) const {
    return data[static_cast<size_t>(y) * step + x * bpp + c];
  }
};

// Floor division: C++ division truncates towards zero, so one is subtracted when there is a
// remainder and the signs differ. FloorDiv(-1, 4) is 0 - 1 = -1, while FloorDiv(7, 4) stays 1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Exact bilinear value with repeated edges, rounded half up, for destination
// pixel (d, e) when the inverse factors are the fractions xp/xq and yp/yq and
// the shifts are 0: s = (d + 1/2) x p/q - 1/2, all in integers.
uint8_t ExactBilinear(const Image& img, int c, int64_t d, int64_t e, int64_t xp, int64_t xq,
                      int64_t yp, int64_t yq) {
  // The source coordinate as the fraction nx / dx. With p/q = 3/2 and d = 0, nx = 1 x 3 - 2 = 1
  // and dx = 4, so s = 0.25.
  const int64_t nx = (2 * d + 1) * xp - xq, dx = 2 * xq;
  const int64_t ny = (2 * e + 1) * yp - yq, dy = 2 * yq;
  // bx is the tap to the left and fx / dx the fraction in [0, 1). For p/q = 1/2 and d = 0: nx = -1
  // and dx = 4, so bx = -1 and fx = 3, giving s = -1 + 3/4 = -0.25.
  const int64_t bx = FloorDiv(nx, dx), fx = nx - bx * dx;
  const int64_t by = FloorDiv(ny, dy), fy = ny - by * dy;
  // Clamping repeats the edge pixels. In the s = -0.25 case both taps clamp to column 0, so the
  // value is column 0 exactly.
  auto cx = [&](int64_t x) { return static_cast<int>(std::clamp<int64_t>(x, 0, img.w - 1)); };
  auto cy = [&](int64_t y) { return static_cast<int>(std::clamp<int64_t>(y, 0, img.h - 1)); };
  const int64_t a = img.At(cx(bx), cy(by), c), b = img.At(cx(bx + 1), cy(by), c);
  const int64_t l = img.At(cx(bx), cy(by + 1), c), m = img.At(cx(bx + 1), cy(by + 1), c);
  // Integer bilinear sum scaled by den = dx x dy: each corner's weight is the product of its two
  // distances, so nothing is rounded before the final division.
  const int64_t num =
      (dx - fx) * (dy - fy) * a + fx * (dy - fy) * b + (dx - fx) * fy * l + fx * fy * m;
  const int64_t den = dx * dy;
  // floor((2 num + den) / (2 den)) is floor(num / den + 1/2), which rounds half up. A value of 2.5
  // becomes floor(3.0) = 3, and 2.49 stays 2.
  return static_cast<uint8_t>(FloorDiv(2 * num + den, 2 * den));
}

// The same in long double for any factor and shift, unrounded.
long double Bilinear(const Image& img, int c, int d, int e, double xF, double yF, double xS,
                     double yS) {
  // Destination centre d + 0.5 comes from source coordinate s by (s + 0.5) x F + shift. Solving
  // for s gives this line, with the shift counted in destination pixels.
  const long double sx = (d + 0.5L) / xF - 0.5L - xS / static_cast<long double>(xF);
  const long double sy = (e + 0.5L) / yF - 0.5L - yS / static_cast<long double>(yF);
  // Same edge clamping as ExactBilinear, but the result is left unrounded. The caller compares it
  // with a tolerance below one step.
  const long double bx = std::floor(sx), by = std::floor(sy);
  const long double fx = sx - bx, fy = sy - by;
  auto cx = [&](long double x) {
    return static_cast<int>(std::clamp<long double>(x, 0, img.w - 1));
  };
  auto cy = [&](long double y) {
    return static_cast<int>(std::clamp<long double>(y, 0, img.h - 1));
  };
  // The two upper taps are blended horizontally, then the two lower ones, then the two results
  // vertically.
  const long double top = img.At(cx(bx), cy(by), c) * (1 - fx) + img.At(cx(bx + 1), cy(by), c) * fx;
  const long double bottom =
      img.At(cx(bx), cy(by + 1), c) * (1 - fx) + img.At(cx(bx + 1), cy(by + 1), c) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Picks the dispatch row of 4-byte (AC4) pixels for bpp 4; any other bpp gets the 3-byte (C3) row.
const VariantRow<ResizeFn>& ResizeRow(int bpp) {
  const CpuDispatchTable& t = GetCpuDispatchTable();
  return bpp == 4 ? t.resize8uAC4 : t.resize8uC3;
}

// Calls a resize entry with the images' own sizes and steps. The source rectangle defaults to the
// whole source.
ImageStatus RunResize(ResizeFn fn, const Image& src, Image& dst, ImageRect dstRoi, double xF,
                      double yF, double xS, double yS, int32_t code, uint8_t* buffer,
                      ImageRect srcRoi = {0, 0, 0, 0}) {
  // Width 0 marks the default, so any srcRoi of width 0 is replaced by the whole source. An empty
  // source rectangle cannot be passed through this helper.
  if (srcRoi.width == 0) srcRoi = {0, 0, src.w, src.h};
  return fn(src.data.data(), {src.w, src.h}, src.step, srcRoi, dst.data.data(), dst.step, dstRoi,
            xF, yF, xS, yS, code, buffer);
}

// Checks every pixel of dst: inside the window each resized sample against
// expect(x, y, c); byte 3 of 4-byte pixels and everything outside unchanged.
template <class Expect>
void CheckWindow(const Image& dst, const Image& before, ImageRect window, Expect expect,
                 const std::string& what) {
  // Every destination byte is checked, not only the window. Outside the window, and in byte 3 of
  // 4-byte pixels even inside it, the byte must equal its value before the call.
  for (int y = 0; y < dst.h; ++y) {
    for (int x = 0; x < dst.w; ++x) {
      const bool inside = x >= window.x && x < window.x + window.width && y >= window.y &&
                          y < window.y + window.height;
      for (int c = 0; c < dst.bpp; ++c) {
        if (inside && c < 3) {
          ASSERT_TRUE(expect(x, y, c, dst.At(x, y, c)))
              << what << " at " << x << "," << y << "," << c;
        } else {
          ASSERT_EQ(dst.At(x, y, c), before.At(x, y, c)) << what << " changed " << x << "," << y;
        }
      }
    }
  }
}

// The destination window CheckResizeArgs derives for a linear resize.
ImageRect WindowOf(const Image& src, ImageRect dstRoi, double xF, double yF, double xS, double yS) {
  // Only the argument checks run, so one byte stands in as the destination and the work buffer;
  // only non-null pointers are needed. The method is always linear and the source rectangle is
  // always the whole source.
  const uint8_t byte = 0;
  ResizeSetup s{};
  if (CheckResizeArgs(src.data.data(), {src.w, src.h}, {0, 0, src.w, src.h}, &byte, dstRoi, xF, yF,
                      xS, yS, kInterpolationLinear, &byte, &s) != kStatusOk) {
    // Any status other than kStatusOk gives an empty window. Callers then expect every destination
    // byte to be left unchanged.
    return ImageRect{0, 0, 0, 0};
  }
  return ImageRect{s.dstX0, s.dstY0, s.dstWidth, s.dstHeight};
}

// One exact-factor case: source size, the inverse scale as num/den, and whether destination sizes
// are rounded up.
struct ExactCase {
  int srcW, srcH;
  int scaleNum, scaleDen;  // the picture is scaled by den / num (down by 3/2 or 2/1)
  bool roundUpDst;         // destination rectangle rounded up: border bands appear
};

// Parameterized over ExactCase; see the instantiation below.
class VidpumpFactors : public ::testing::TestWithParam<ExactCase> {};

// At 1/1.5 and 1/2 (and at 2 and 4) the 14-bit weights and the 6-bit cached
// rows are exact, so the result is the exact bilinear value rounded half up,
// border included.
TEST_P(VidpumpFactors, EqualExactBilinearRoundedHalfUp) {
  const ExactCase& k = GetParam();
  // For {3, 2} this is 1 / 1.5, the factor the other tests pass for the same scale.
  const double factor = 1.0 / (static_cast<double>(k.scaleNum) / k.scaleDen);
  // Destination size v x den / num, truncated or rounded up. 23 rows at 3/2 give 46 / 3 = 15.33,
  // so 15 rows, or 16 when rounded up.
  auto dim = [&](int v) {
    const int64_t n = static_cast<int64_t>(v) * k.scaleDen;
    return static_cast<int>(k.roundUpDst ? (n + k.scaleNum - 1) / k.scaleNum : n / k.scaleNum);
  };
  // Destination pixels whose centre the scaled source covers, counted in
  // integers: (x + 1/2) x num <= size x den.
  auto covered = [&](int size, int limit) {
    int n = 0;
    while (n < limit && (2 * int64_t{n} + 1) * k.scaleNum <= 2 * int64_t{size} * k.scaleDen) ++n;
    return n;
  };
  const int dw = dim(k.srcW), dh = dim(k.srcH);
  const ImageRect window{0, 0, covered(k.srcW, dw), covered(k.srcH, dh)};
  // With truncated sizes every destination centre lies on the source, so the window must fill the
  // destination.
  if (!k.roundUpDst) {
    ASSERT_EQ(window.width, dw);
    ASSERT_EQ(window.height, dh);
  }
  for (int bpp : {4, 3}) {
    const Image src(k.srcW, k.srcH, bpp, 0, 11 + bpp);
    const Image before(dw, dh, bpp, 0, 0);
    // One work buffer serves every variant and both pixel sizes.
    WorkBuffer buf({0, 0, k.srcW, k.srcH}, {0, 0, dw, dh}, 4, kInterpolationLinear);
    // Each dispatch variant runs on a fresh copy of the kFill destination and must give the exact
    // value itself; no variant is compared with another.
    ForEachVariant(ResizeRow(bpp), [&](int v, ResizeFn fn) {
      Image dst = before;
      ASSERT_EQ(RunResize(fn, src, dst, {0, 0, dw, dh}, factor, factor, 0, 0, kInterpolationLinear,
                          buf.start),
                kStatusOk);
      CheckWindow(
          dst, before, window,
          [&](int x, int y, int c, uint8_t got) {
            return got ==
                   ExactBilinear(src, c, x, y, k.scaleNum, k.scaleDen, k.scaleNum, k.scaleDen);
          },
          "variant " + std::to_string(v) + " bpp " + std::to_string(bpp));
    });
  }
}

// Full-HD and 1366 x 768 downscales with exact sizes, and odd small sizes with rounded-up
// destinations, where windows can be shorter than the destination. The 1/2 and 1/4 cases are
// upscales by 2 and 4. Names read like 37x23_by_3_2_up.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VidpumpFactors,
    ::testing::Values(ExactCase{1920, 1080, 3, 2, false}, ExactCase{1920, 1080, 2, 1, false},
                      ExactCase{1366, 768, 3, 2, false}, ExactCase{37, 23, 3, 2, true},
                      ExactCase{37, 23, 2, 1, true}, ExactCase{7, 5, 3, 2, true},
                      ExactCase{4, 4, 2, 1, true}, ExactCase{1, 9, 2, 1, true},
                      ExactCase{9, 1, 3, 2, true}, ExactCase{13, 9, 1, 2, false},
                      ExactCase{5, 3, 1, 4, false}, ExactCase{1, 4, 1, 2, false}),
    [](const auto& info) {
      const ExactCase& k = info.param;
      return std::to_string(k.srcW) + "x" + std::to_string(k.srcH) + "_by_" +
             std::to_string(k.scaleNum) + "_" + std::to_string(k.scaleDen) +
             (k.roundUpDst ? "_up" : "");
    });

// Factors and shifts per axis, and the source size.
struct FactorCase {
  double xF, yF, xS, yS;
  int srcW, srcH;
};

class AnyFactor : public ::testing::TestWithParam<FactorCase> {};

// Away from those factors the two roundings may each move the result by a
// part of a step: never more than one from the exact value rounded.
TEST_P(AnyFactor, WithinOneOfExactBilinear) {
  const FactorCase& k = GetParam();
  // dstRoi is 48 x 40 inside a 51 x 42 destination with row padding. Bytes past the rectangle and
  // in the padding must survive.
  const ImageRect dstRoi{0, 0, 48, 40};
  for (int bpp : {4, 3}) {
    const Image src(k.srcW, k.srcH, bpp, 5, 31 + bpp);
    const Image before(dstRoi.width + 3, dstRoi.height + 2, bpp, 7, 77);
    WorkBuffer buf({0, 0, k.srcW, k.srcH}, dstRoi, bpp, kInterpolationLinear);
    // The window comes from the argument checks themselves, so only the values inside it are under
    // test.
    const ImageRect window = WindowOf(src, dstRoi, k.xF, k.yF, k.xS, k.yS);
    // Each listed case must leave a nonempty window, or the test would check nothing but untouched
    // bytes.
    ASSERT_GT(window.width, 0);
    ForEachVariant(ResizeRow(bpp), [&](int v, ResizeFn fn) {
      Image dst = before;
      ASSERT_EQ(
          RunResize(fn, src, dst, dstRoi, k.xF, k.yF, k.xS, k.yS, kInterpolationLinear, buf.start),
          kStatusOk);
      CheckWindow(
          dst, before, window,
          [&](int x, int y, int c, uint8_t got) {
            const long double exact = Bilinear(src, c, x, y, k.xF, k.yF, k.xS, k.yS);
            // Strictly below 1 from the unrounded value: an off-by-one that lands exactly one step
            // away also fails.
            return std::fabs(static_cast<long double>(got) - exact) < 1.0L;
          },
          "variant " + std::to_string(v));
    });
  }
}

// Includes a 1 x 1 source at factor 4 and one-column and one-row sources, where every tap is
// clamped on one axis.
INSTANTIATE_TEST_SUITE_P(
    Factors, AnyFactor,
    ::testing::Values(FactorCase{0.37, 0.41, 0, 0, 120, 90},
                      FactorCase{0.8, 0.6, 0.3, -1.25, 60, 66},
                      FactorCase{1.3, 1.7, -2.5, 1.5, 40, 30}, FactorCase{2.0, 2.0, 0, 0, 24, 20},
                      FactorCase{3.7, 2.9, 5.25, 3.5, 11, 13}, FactorCase{4.0, 4.0, 0, 0, 1, 1},
                      FactorCase{1.5, 3.0, 0, 0, 1, 20}, FactorCase{3.0, 1.5, 0, 0, 20, 1}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Weights that sum to one turn a constant into the same constant, so every variant, factor and
// shift must give it exactly.
TEST(LinearResize, ConstantStaysConstant) {
  const double factors[] = {0.31, 0.5, 1.0 / 1.5, 1.0, 1.7, 3.0, 8.0};
  const double shifts[] = {0, 0.3, -2.5, 7.25};
  const ImageRect dstRoi{2, 1, 50, 45};
  for (int bpp : {4, 3}) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 17}, {17, 1}, {33, 29}}) {
      Image src(w, h, bpp, 2, 0);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Channels 0 to 2 get 7, 67 and 127. Byte 3 varies with x, which does not matter because
          // it must never be copied.
          for (int c = 0; c < bpp; ++c)
            src.data[y * src.step + x * bpp + c] =
                static_cast<uint8_t>(60 * c + 7 + (c == 3 ? x : 0));
        }
      }
      // The destination is one pixel wider than dstRoi reaches, so a write past the rectangle's
      // right edge shows.
      const Image before(dstRoi.x + dstRoi.width + 1, dstRoi.y + dstRoi.height, bpp, 1, 5);
      for (double f : factors) {
        for (double s : shifts) {
          WorkBuffer buf({0, 0, w, h}, dstRoi, bpp, kInterpolationLinear);
          const ImageRect window = WindowOf(src, dstRoi, f, f, s, s);
          // Large shifts can move the whole picture off the destination. Such a case must report
          // kStatusNothingToDo, and CheckWindow then requires every byte unchanged.
          const ImageStatus st = window.width > 0 ? kStatusOk : kStatusNothingToDo;
          ForEachVariant(ResizeRow(bpp), [&](int v, ResizeFn fn) {
            Image dst = before;
            ASSERT_EQ(RunResize(fn, src, dst, dstRoi, f, f, s, s, kInterpolationLinear, buf.start),
                      st);
            CheckWindow(
                dst, before, window, [](int, int, int c, uint8_t got) { return got == 60 * c + 7; },
                "factor " + std::to_string(f) + " shift " + std::to_string(s) + " variant " +
                    std::to_string(v));
          });
        }
      }
    }
  }
}

// At factor 1 each window pixel is the source pixel moved by the shift. Shift 2 still fits, since
// the 29 x 17 window ends at 31 of 33 columns and 19 of 20 rows.
TEST(LinearResize, FactorOneIsACopy) {
  for (int bpp : {4, 3}) {
    const Image src(29, 17, bpp, 3, 8);
    const Image before(29 + 4, 17 + 3, bpp, 0, 9);
    for (int shift : {0, 2}) {
      const ImageRect dstRoi{0, 0, before.w, before.h};
      WorkBuffer buf({0, 0, src.w, src.h}, dstRoi, bpp, kInterpolationLinear);
      ForEachVariant(ResizeRow(bpp), [&](int v, ResizeFn fn) {
        Image dst = before;
        ASSERT_EQ(
            RunResize(fn, src, dst, dstRoi, 1, 1, shift, shift, kInterpolationLinear, buf.start),
            kStatusOk);
        CheckWindow(
            dst, before, {shift, shift, src.w, src.h},
            [&](int x, int y, int c, uint8_t got) {
              return got == src.At(x - shift, y - shift, c);
            },
            "variant " + std::to_string(v));
      });
    }
  }
}

// srcRoi limits which part of the destination is written; the taps still read
// the whole source, so the written pixels equal those of a full resize.
TEST(LinearResize, SourceRectangleLimitsTheWindowOnly) {
  // At factor 0.5 the 40 x 30 source fills the 20 x 15 destination.
  const Image src(40, 30, 4, 0, 21);
  const ImageRect dstRoi{0, 0, 20, 15};
  const Image before(20, 15, 4, 0, 22);
  WorkBuffer buf({0, 0, 40, 30}, dstRoi, 4, kInterpolationLinear);
  Image full = before, part = before;
  // The Resize8uAC4 entry is called directly, not through the dispatch table.
  ASSERT_EQ(
      RunResize(Resize8uAC4, src, full, dstRoi, 0.5, 0.5, 0, 0, kInterpolationLinear, buf.start),
      kStatusOk);
  // The source rectangle's height of 100 runs past the 30-row source, yet the status is still
  // kStatusOk.
  ASSERT_EQ(RunResize(Resize8uAC4, src, part, dstRoi, 0.5, 0.5, 0, 0, kInterpolationLinear,
                      buf.start, {10, 6, 12, 100}),
            kStatusOk);
  // Mapped extent x 5 .. 11, y 3 .. 15 (clipped to the destination).
  CheckWindow(
      part, before, {5, 3, 6, 12},
      [&](int x, int y, int c, uint8_t got) { return got == full.At(x, y, c); }, "part");
}

// The start of the work buffer is moved through 16 byte offsets. Every offset and variant must
// give the same bytes as offset 0 with variant 0.
TEST(LinearResize, ExactSizeBufferAtEveryAlignment) {
  const Image src(101, 67, 4, 0, 41);
  const ImageRect dstRoi{3, 2, 70, 47};
  const Image before(74, 50, 4, 0, 42);
  Image reference = before;
  for (int offset = 0; offset < 16; ++offset) {
    WorkBuffer buf({0, 0, 101, 67}, dstRoi, 4, kInterpolationLinear, offset);
    ForEachVariant(ResizeRow(4), [&](int v, ResizeFn fn) {
      Image dst = before;
      ASSERT_EQ(RunResize(fn, src, dst, dstRoi, 1.0 / 1.5, 1.0 / 1.5, 0, 0, kInterpolationLinear,
                          buf.start),
                kStatusOk);
      // reference starts as a copy of before, so the first run must replace it before any
      // comparison means anything.
      if (offset == 0 && v == 0) reference = dst;
      ASSERT_EQ(dst.data, reference.data) << "offset " << offset << " variant " << v;
    });
  }
}

// What the checks derive, and their statuses, from the documented cases.
TEST(CheckResizeArgs, VidpumpCallsAndWindows) {
  // One byte serves as source, destination and buffer pointer; only the derived setup is read.
  const uint8_t byte = 0;
  ResizeSetup s{};
  ASSERT_EQ(CheckResizeArgs(&byte, {1600, 1200}, {0, 0, 1600, 1200}, &byte, {0, 0, 800, 600}, 0.5,
                            0.5, 0, 0, kInterpolationLinear, &byte, &s),
            kStatusOk);
  EXPECT_EQ(s.dstX0, 0);
  EXPECT_EQ(s.dstY0, 0);
  EXPECT_EQ(s.dstWidth, 800);
  EXPECT_EQ(s.dstHeight, 600);
  // The steps are the inverse factors, 1 / 0.5 = 2. area stays 0 for a linear resize.
  EXPECT_EQ(s.xStep, 2.0);
  EXPECT_EQ(s.yStep, 2.0);
  EXPECT_EQ(s.xOrigin, 0.0);
  EXPECT_EQ(s.area, 0.0);
  EXPECT_EQ(s.method, kInterpolationLinear);

  ASSERT_EQ(CheckResizeArgs(&byte, {1366, 768}, {0, 0, 1366, 768}, &byte, {0, 0, 910, 512}, 1 / 1.5,
                            1 / 1.5, 0, 0, kInterpolationLinear, &byte, &s),
            kStatusOk);
  // 1366 / 1.5 is about 910.67, past the 910-pixel destination, and mappedX1 comes out as 910.0,
  // the destination edge.
  EXPECT_EQ(s.mappedX1, 910.0);
  EXPECT_EQ(s.dstWidth, 910);

  // A shift of 0.3 leaves pixel 0 covered by 0.7. Without a flag it still belongs to the window.
  ASSERT_EQ(CheckResizeArgs(&byte, {100, 100}, {0, 0, 100, 100}, &byte, {0, 0, 200, 200}, 1, 1, 0.3,
                            0, kInterpolationLinear, &byte, &s),
            kStatusOk);
  EXPECT_DOUBLE_EQ(s.mappedX0, 0.3);
  EXPECT_EQ(s.dstX0, 0);
  // With RESIZE_EDGE_BLEND the partly covered pixel 0 leaves the window, so dstX0 becomes 1. The
  // flag is kept as its bit in edgeBlend.
  ASSERT_EQ(CheckResizeArgs(&byte, {100, 100}, {0, 0, 100, 100}, &byte, {0, 0, 200, 200}, 1, 1, 0.3,
                            0, kInterpolationLinear | RESIZE_EDGE_BLEND, &byte, &s),
            kStatusOk);
  EXPECT_EQ(s.dstX0, 1);
  EXPECT_EQ(s.edgeBlend, 0x80000000u);
  EXPECT_EQ(s.edgeFade, 0u);

  // Small sources: Lanczos becomes cubic, then the cubic family linear; flags stay.
  ASSERT_EQ(CheckResizeArgs(&byte, {10, 5}, {0, 0, 10, 5}, &byte, {0, 0, 10, 5}, 1, 1, 0, 0,
                            kInterpolationLanczos, &byte, &s),
            kStatusOk);
  EXPECT_EQ(s.method, kInterpolationCubic);
  ASSERT_EQ(CheckResizeArgs(&byte, {3, 10}, {0, 0, 3, 10}, &byte, {0, 0, 3, 10}, 1, 1, 0, 0,
                            kInterpolationLanczos | RESIZE_EDGE_FADE, &byte, &s),
            kStatusOk);
  EXPECT_EQ(s.method, kInterpolationLinear);
  EXPECT_EQ(s.edgeFade, 0x40000000u);

  // For super-sampling, area is the product of the two factors, 0.5 x 0.25.
  ASSERT_EQ(CheckResizeArgs(&byte, {100, 100}, {0, 0, 100, 100}, &byte, {0, 0, 50, 50}, 0.5, 0.25,
                            0, 0, kInterpolationSuperSample, &byte, &s),
            kStatusOk);
  EXPECT_EQ(s.area, 0.125);
}

// One argument-check case: the arguments, which pointers are null, and the status expected.
struct StatusCase {
  const char* name;
  ImageSize srcSize;
  ImageRect srcRoi, dstRoi;
  double xF, yF, xS, yS;
  int32_t code;
  bool nullSrc, nullDst, nullBuffer;
  ImageStatus status;
};

class ResizeStatus : public ::testing::TestWithParam<StatusCase> {};

// Each case through CheckResizeArgs and through both entries of every
// variant; a nonzero status leaves the destination untouched.
TEST_P(ResizeStatus, StatusAndNothingWritten) {
  // Each case goes first through CheckResizeArgs alone, then through every variant of both
  // entries.
  const StatusCase& k = GetParam();
  const uint8_t byte = 0;
  ResizeSetup s{};
  EXPECT_EQ(
      CheckResizeArgs(k.nullSrc ? nullptr : &byte, k.srcSize, k.srcRoi, k.nullDst ? nullptr : &byte,
                      k.dstRoi, k.xF, k.yF, k.xS, k.yS, k.code, k.nullBuffer ? nullptr : &byte, &s),
      k.status);
  // Both pixel sizes share these 8 x 8 four-byte images and a step of 32, which also holds rows of
  // 24 bytes.
  const Image src(8, 8, 4, 0, 3);
  const Image before(8, 8, 4, 0, 4);
  std::vector<uint8_t> buffer(4096);
  for (int bpp : {4, 3}) {
    ForEachVariant(ResizeRow(bpp), [&](int v, ResizeFn fn) {
      Image dst = before;
      EXPECT_EQ(fn(k.nullSrc ? nullptr : src.data.data(), k.srcSize, 32, k.srcRoi,
                   k.nullDst ? nullptr : dst.data.data(), 32, k.dstRoi, k.xF, k.yF, k.xS, k.yS,
                   k.code, k.nullBuffer ? nullptr : buffer.data()),
                k.status)
          << "variant " << v;
      // A positive status, such as nothing to do, must also leave the destination as it was.
      EXPECT_EQ(dst.data, before.data) << "variant " << v;
    });
  }
}

// Non-finite factor and shift values, and an 8 x 8 size with its full and 4 x 4 rectangles, shared
// by the cases below.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr ImageSize kS8{8, 8};
constexpr ImageRect kR8{0, 0, 8, 8};
constexpr ImageRect kR4{0, 0, 4, 4};

// Each case named A...Before...B breaks two rules and expects the status of the first. This fixes
// the order of checks: pointers, then sizes and rectangles, then factors and shifts, then the
// method code, then the super-sample factor rule, then the source rectangle origin, then an empty
// window. A buffer is required even for nearest. Edges past int32 and a shift or inverse that
// overflows are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeStatus,
    ::testing::Values(
        StatusCase{"NullSource", kS8, kR8, kR4, .5, .5, 0, 0, 2, true, false, false, -8},
        StatusCase{"NullDestination", kS8, kR8, kR4, .5, .5, 0, 0, 2, false, true, false, -8},
        StatusCase{"NullBufferEvenForNearest", kS8, kR8, kR4, .5, .5, 0, 0, 1, false, false, true,
                   -8},
        StatusCase{"NullBeforeSizes", {0, 0}, kR8, kR4, .5, .5, 0, 0, 2, true, false, false, -8},
        StatusCase{"ZeroSourceWidth", {0, 8}, kR8, kR4, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{
            "NegativeRoiX", kS8, {-1, 0, 8, 8}, kR4, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{"EmptyDstRoi", kS8, kR8, {0, 0, 0, 4}, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{"DstRoiEdgePastInt32",
                   kS8,
                   kR8,
                   {0x7FFFFFF0, 0, 0x20, 4},
                   .5,
                   .5,
                   0,
                   0,
                   2,
                   false,
                   false,
                   false,
                   -6},
        StatusCase{"SizeBeforeFactor", {-1, 8}, kR8, kR4, 0, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{"ZeroFactor", kS8, kR8, kR4, 0, .5, 0, 0, 2, false, false, false, -23},
        StatusCase{"NegativeFactor", kS8, kR8, kR4, .5, -1, 0, 0, 2, false, false, false, -23},
        StatusCase{"NaNFactor", kS8, kR8, kR4, kNaN, .5, 0, 0, 2, false, false, false, -23},
        StatusCase{"InfiniteFactor", kS8, kR8, kR4, .5, kInf, 0, 0, 2, false, false, false, -23},
        StatusCase{"NaNShift", kS8, kR8, kR4, .5, .5, kNaN, 0, 2, false, false, false, -23},
        StatusCase{"InfiniteShift", kS8, kR8, kR4, .5, .5, 0, -kInf, 2, false, false, false, -23},
        StatusCase{"FactorWithInfiniteInverse", kS8, kR8, kR4, 1e-310, .5, 0, 0, 2, false, false,
                   false, -23},
        StatusCase{"ShiftOverTinyFactor", kS8, kR8, kR4, 1e-300, .5, 1e300, 0, 2, false, false,
                   false, -23},
        StatusCase{"FactorBeforeCode", kS8, kR8, kR4, 0, .5, 0, 0, 3, false, false, false, -23},
        StatusCase{"Code3", kS8, kR8, kR4, .5, .5, 0, 0, 3, false, false, false, -22},
        StatusCase{"Code9", kS8, kR8, kR4, .5, .5, 0, 0, 9, false, false, false, -22},
        StatusCase{"BothEdgeFlags", kS8, kR8, kR4, .5, .5, 0, 0, static_cast<int32_t>(0xC0000002u),
                   false, false, false, -22},
        StatusCase{"SuperSampleAtFactorOne", kS8, kR8, kR4, 1, .5, 0, 0, 8, false, false, false,
                   -23},
        StatusCase{"RoiOriginAtSourceWidth",
                   kS8,
                   {8, 0, 4, 4},
                   kR4,
                   .5,
                   .5,
                   0,
                   0,
                   2,
                   false,
                   false,
                   false,
                   29},
        StatusCase{"RoiBeyondDestination",
                   kS8,
                   kR8,
                   {10, 0, 4, 4},
                   .5,
                   .5,
                   0,
                   0,
                   2,
                   false,
                   false,
                   false,
                   1},
        StatusCase{"ShiftedAway", kS8, kR8, kR4, .5, .5, -10, 0, 2, false, false, false, 1},
        // The remaining size and rectangle checks, and the order of the later ones.
        StatusCase{"ZeroSourceHeight", {8, 0}, kR8, kR4, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{
            "NegativeRoiY", kS8, {0, -1, 8, 8}, kR4, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{
            "EmptyRoiWidth", kS8, {0, 0, 0, 8}, kR4, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{
            "NegativeRoiHeight", kS8, {0, 0, 8, -3}, kR4, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{
            "NegativeDstX", kS8, kR8, {-1, 0, 4, 4}, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{
            "NegativeDstY", kS8, kR8, {0, -2, 4, 4}, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{
            "EmptyDstHeight", kS8, kR8, {0, 0, 4, 0}, .5, .5, 0, 0, 2, false, false, false, -6},
        StatusCase{"DstRoiBottomPastInt32",
                   kS8,
                   kR8,
                   {0, 0x7FFFFFFE, 4, 4},
                   .5,
                   .5,
                   0,
                   0,
                   2,
                   false,
                   false,
                   false,
                   -6},
        StatusCase{"CodeZero", kS8, kR8, kR4, .5, .5, 0, 0, 0, false, false, false, -22},
        StatusCase{"FlagWithoutMethod", kS8, kR8, kR4, .5, .5, 0, 0,
                   static_cast<int32_t>(0x80000000u), false, false, false, -22},
        StatusCase{"SuperSampleAtYFactorOne", kS8, kR8, kR4, .5, 1, 0, 0, 8, false, false, false,
                   -23},
        StatusCase{"CodeBeforeRoiOrigin",
                   kS8,
                   {8, 0, 4, 4},
                   kR4,
                   .5,
                   .5,
                   0,
                   0,
                   3,
                   false,
                   false,
                   false,
                   -22},
        StatusCase{"SuperSampleFactorBeforeRoiOrigin",
                   kS8,
                   {0, 8, 4, 4},
                   kR4,
                   2,
                   .5,
                   0,
                   0,
                   8,
                   false,
                   false,
                   false,
                   -23},
        StatusCase{"RoiOriginAtSourceHeight",
                   kS8,
                   {0, 8, 4, 4},
                   kR4,
                   .5,
                   .5,
                   0,
                   0,
                   2,
                   false,
                   false,
                   false,
                   29},
        StatusCase{"RoiOriginBeforeEmptyWindow",
                   kS8,
                   {9, 0, 4, 4},
                   {10, 0, 4, 4},
                   .5,
                   .5,
                   0,
                   0,
                   2,
                   false,
                   false,
                   false,
                   29}),
    [](const auto& info) { return std::string(info.param.name); });

// The cubic family and Lanczos, with and without edge flags, through both
// entries: every variant gives variant 0's bytes; the flags write the partly
// covered pixels around the window and nothing beyond them.
TEST(ManyTapResize, EntriesAgreeAcrossVariantsAndEdgeFlagsWriteTheRing) {
  // Many-tap methods have no exact reference here. Variants are compared with variant 0, and the
  // edge flags are checked by where they write.
  const ImageRect dstRoi{0, 0, 40, 30};
  for (int32_t method : {kInterpolationCubic, kInterpolationCubicBSpline, kInterpolationCatmullRom,
                         kInterpolationCubicB05C03, kInterpolationLanczos}) {
    for (int32_t flags : {0, static_cast<int32_t>(RESIZE_EDGE_BLEND), RESIZE_EDGE_FADE}) {
      for (int bpp : {4, 3}) {
        const Image source(29, 21, bpp, 1, 61 + bpp);
        const Image before(40, 30, bpp, 2, 62);
        // The work buffer is sized with the flags included, the same code the resize receives.
        WorkBuffer buf({0, 0, 29, 21}, dstRoi, bpp, method | flags);
        // A scale of 1.27 with a shift of 0.3 leaves a partly covered pixel on each edge for the
        // flags to handle.
        const double f = 1.27, shift = 0.3;
        Image reference = before;
        ForEachVariant(ResizeRow(bpp), [&](int v, ResizeFn fn) {
          Image dst = before;
          ASSERT_EQ(
              RunResize(fn, source, dst, dstRoi, f, f, shift, shift, method | flags, buf.start),
              kStatusOk);
          if (v == 0) reference = dst;
          ASSERT_EQ(dst.data, reference.data) << "variant " << v << " code " << (method | flags);
        });
        // The window starts at 1 with a flag (0 without); the mapped source
        // ends at 0.3 + 1.27 x 29 = 37.13: column 37 is the right strip.
        for (int y = 0; y < 30; ++y) {
          for (int x = 0; x < 40; ++x) {
            // 0.3 + 1.27 x 21 = 26.97, so from row 27 on no pixel has source under it in any mode.
            // Only bytes outside this region are checked, since the method's values are not
            // computed here.
            const bool written = flags == 0 ? x < 37 && y < 27 : x < 38 && y < 27;
            if (!written) {
              for (int c = 0; c < bpp; ++c) {
                ASSERT_EQ(reference.At(x, y, c), before.At(x, y, c)) << x << "," << y;
              }
            }
          }
        }
        // Blend mixes the old pixel with its inner neighbour in the window by the uncovered part.
        // Column 0 is covered 1 - 0.3 = 0.7. Row 5 lies away from the top and bottom strips.
        if (flags == static_cast<int32_t>(RESIZE_EDGE_BLEND)) {
          // Column 0 of row 5: blended with column 1 by 1 - 0.3.
          const double p = before.At(0, 5, 0), q = reference.At(1, 5, 0);
          // Rounding adds 0.5000001 and truncates, as the edge passes do.
          EXPECT_EQ(reference.At(0, 5, 0), static_cast<int>(p + (q - p) * 0.7 + 0.5000001));
        }
      }
    }
  }
}

// Nearest neighbour through both entries of every variant: each window pixel
// is the source pixel under its centre (the left one on an edge), byte 3 of
// 4-byte pixels and everything outside the window untouched; exact buffers.
TEST(NearestResize, EntriesCopyThePixelUnderTheCentre) {
  struct Case {
    int srcW, srcH;
    double xF, yF, xS, yS;
  };
  // The cases cover halving, mixed factors, an upscale with shifts, and factor 1.
  for (const Case& k : {Case{37, 23, 0.5, 0.5, 0, 0}, Case{37, 23, 1 / 1.5, 0.25, 0, 0},
                        Case{9, 7, 3.0, 2.5, 0.5, -1.0}, Case{40, 30, 1, 1, 0, 0}}) {
    const ImageRect dstRoi{1, 2, 30, 25};
    for (int bpp : {4, 3}) {
      const Image src(k.srcW, k.srcH, bpp, 0, 51 + bpp);
      const Image before(dstRoi.x + dstRoi.width, dstRoi.y + dstRoi.height, bpp, 1, 52);
      WorkBuffer buf({0, 0, k.srcW, k.srcH}, dstRoi, bpp, kInterpolationNearest);
      const uint8_t byte = 0;
      ResizeSetup s{};
      // The window to check comes from the same setup the entries derive.
      ASSERT_EQ(CheckResizeArgs(&byte, {src.w, src.h}, {0, 0, src.w, src.h}, &byte, dstRoi, k.xF,
                                k.yF, k.xS, k.yS, kInterpolationNearest, &byte, &s),
                kStatusOk);
      // Away from edges the coordinate in long double gives the pixel.
      auto index = [](int d, double f, double shift, int size) {
        // The centre's source coordinate. ceil(v) - 1 picks the pixel k with v in (k, k + 1], so a
        // centre exactly on a boundary takes the left pixel. With f = 0.5 and d = 0, v = 1 gives
        // pixel 0.
        const long double v = (d + 0.5L) / f - shift / static_cast<long double>(f);
        const long double k = std::ceil(v) - 1;
        return static_cast<int>(std::clamp<long double>(k, 0, size - 1));
      };
      ForEachVariant(ResizeRow(bpp), [&](int v, ResizeFn fn) {
        Image dst = before;
        ASSERT_EQ(RunResize(fn, src, dst, dstRoi, k.xF, k.yF, k.xS, k.yS, kInterpolationNearest,
                            buf.start),
                  kStatusOk);
        CheckWindow(
            dst, before, {s.dstX0, s.dstY0, s.dstWidth, s.dstHeight},
            [&](int x, int y, int c, uint8_t got) {
              return got == src.At(index(x, k.xF, k.xS, src.w), index(y, k.yF, k.yS, src.h), c);
            },
            "variant " + std::to_string(v) + " bpp " + std::to_string(bpp));
      });
    }
  }
}

// Offsets into the source are int32 in the core's tables; a source whose
// extent does not fit is refused before anything is read.
TEST(LinearResize, SourceBeyondInt32OffsetsIsRefused) {
  // Only one source byte exists. A step of 40000 over 70000 rows spans 2.8e9 bytes, more than
  // int32 holds, so any read before the refusal would show.
  const uint8_t byte = 0;
  uint8_t dst[64] = {};
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(Resize8uAC4(&byte, {4, 70000}, 40000, {0, 0, 4, 70000}, dst, 16, {0, 0, 2, 2}, 0.5, 0.5,
                        0, 0, kInterpolationLinear, buffer.data()),
            kStatusSizeError);
  // A negative step whose extent is just as large is refused as well.
  EXPECT_EQ(Resize8uC3(&byte, {4, 70000}, -40000, {0, 0, 4, 70000}, dst, 16, {0, 0, 2, 2}, 0.5, 0.5,
                       0, 0, kInterpolationLinear, buffer.data()),
            kStatusSizeError);
}

TEST(GetResizeBufferSize, DocumentedSizes) {
  int32_t size = 0;
  // The documented 1600 x 1200 to 800 x 600 four-channel linear size.
  ASSERT_EQ(GetResizeBufferSize({0, 0, 1600, 1200}, {0, 0, 800, 600}, 4, 2, &size), kStatusOk);
  EXPECT_EQ(size, 38160);
  ASSERT_EQ(GetResizeBufferSize({0, 0, 1000, 5}, {0, 0, 7, 9}, 3, 8, &size), kStatusOk);
  EXPECT_EQ(size, 24208);
  int32_t flagged = 0;
  // The edge-blend flag does not change the size.
  ASSERT_EQ(GetResizeBufferSize({0, 0, 1600, 1200}, {0, 0, 800, 600}, 4,
                                kInterpolationLinear | RESIZE_EDGE_BLEND, &flagged),
            kStatusOk);
  EXPECT_EQ(flagged, 38160);
  // W = 10, H = 7, C = 3: base 4 x (16 + 16) = 128.
  struct Case {
    int32_t code;
    int32_t bytes;
  };
  // Totals are 144 for nearest, 2192 for linear, 4624 for codes 4 and 7 alike, and 4880 for code
  // 16.
  for (const Case& c : {Case{1, 128 + 16}, Case{2, 128 + 4 * (64 + 64) + 12 * 128 + 16},
                        Case{4, 128 + 4 * (32 + 32) + 12 * 256 + 4 * 160 + 4 * 128 + 16},
                        Case{7, 128 + 4 * (32 + 32) + 12 * 256 + 4 * 160 + 4 * 128 + 16},
                        Case{16, 128 + 4 * (32 + 32) + 12 * 224 + 4 * 224 + 4 * 224 + 16}}) {
    ASSERT_EQ(GetResizeBufferSize({0, 0, 20, 20}, {0, 0, 10, 7}, 3, c.code, &size), kStatusOk);
    EXPECT_EQ(size, c.bytes) << c.code;
  }
}

TEST(GetResizeBufferSize, Statuses) {
  const ImageRect r{0, 0, 10, 10};
  // -77 marks the output: no failing call may write it, which the last check confirms.
  int32_t size = -77;
  EXPECT_EQ(GetResizeBufferSize(r, r, 4, 2, nullptr), kStatusNullPointer);
  EXPECT_EQ(GetResizeBufferSize({-1, 0, 10, 10}, r, 4, 2, &size), kStatusSizeError);
  EXPECT_EQ(GetResizeBufferSize(r, {0, 0, 10, 0}, 4, 2, &size), kStatusSizeError);
  EXPECT_EQ(GetResizeBufferSize(r, r, 2, 2, &size), kStatusBadChannels);
  // A zero-height destination with a bad channel count gives a size error, so rectangles are
  // checked before channels.
  EXPECT_EQ(GetResizeBufferSize(r, {0, 0, 10, 0}, 2, 3, &size), kStatusSizeError);  // order
  // Two channels with code 3 gives a channel error, so channels are checked before the method
  // code.
  EXPECT_EQ(GetResizeBufferSize(r, r, 2, 3, &size), kStatusBadChannels);
  EXPECT_EQ(GetResizeBufferSize(r, r, 4, 3, &size), kStatusBadInterpolation);
  EXPECT_EQ(GetResizeBufferSize(r, r, 4, static_cast<int32_t>(0xC0000002u), &size),
            kStatusBadInterpolation);
  for (int32_t code : {0, 9, static_cast<int32_t>(0x80000000u)}) {
    EXPECT_EQ(GetResizeBufferSize(r, r, 4, code, &size), kStatusBadInterpolation) << code;
  }
  for (const auto& [src, dst] : {std::pair<ImageRect, ImageRect>{{0, -1, 10, 10}, r},
                                 {{0, 0, 0, 10}, r},
                                 {{0, 0, 10, -1}, r},
                                 {r, {-1, 0, 10, 10}},
                                 {r, {0, -1, 10, 10}},
                                 {r, {0, 0, 0, 10}}}) {
    EXPECT_EQ(GetResizeBufferSize(src, dst, 4, 2, &size), kStatusSizeError);
  }
  // A size past int32 is refused rather than wrapped.
  EXPECT_EQ(GetResizeBufferSize(r, {0, 0, 300000000, 10}, 4, 2, &size), kStatusSizeError);
  // A source width of 0x7FFFFFFF with code 8 gives a size error.
  EXPECT_EQ(GetResizeBufferSize({0, 0, 0x7FFFFFFF, 1}, r, 4, 8, &size), kStatusSizeError);
  EXPECT_EQ(size, -77);
}

}  // namespace
}  // namespace cv::imaging
