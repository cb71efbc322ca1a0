// Colour conversions: the arithmetic's golden values, odd sizes, argument
// checks, and that every dispatch variant writes the same bytes.
#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "vidpump/imaging/color_convert.h"
#include "vidpump/imaging/color_convert_impl.h"
#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/cpu_probe.h"
#include "vidpump/imaging/tests/imaging_test_util.h"

namespace cv::imaging {
namespace {

using testing::ForEachVariant;
using testing::RandomBytes;

// Sentinel that fills every destination byte before a call. A byte still equal to it afterwards
// was not written, so each test picks inputs whose written samples can never equal it.
constexpr uint8_t kUntouched = 0xA5;

// A planar destination with padded rows, pre-filled so untouched samples show.
struct Planes {
  // Luma rows are w + pad bytes apart and chroma rows w / 2 + pad, so every row ends in pad bytes
  // a converter must leave alone. Chroma gets h / 2 + 1 rows, one more than there are rows of 2x2
  // blocks, so a stray write past the last block row lands in checked memory. For w = 3, h = 3 the
  // chroma planes are 4 bytes wide and 2 rows tall.
  Planes(int w, int h, int pad = 3)
      : steps{w + pad, w / 2 + pad, w / 2 + pad},
        y(static_cast<size_t>(steps[0]) * h, kUntouched),
        cb(static_cast<size_t>(steps[1]) * (h / 2 + 1), kUntouched),
        cr(static_cast<size_t>(steps[2]) * (h / 2 + 1), kUntouched),
        ptrs{y.data(), cb.data(), cr.data()} {}
  std::array<int32_t, 3> steps;
  std::vector<uint8_t> y, cb, cr;
  // Plane pointers in Y, Cb, Cr order, matching steps. They point into the vectors above, so a
  // copied Planes would still point at the original's buffers.
  std::array<uint8_t*, 3> ptrs;
  // Each accessor indexes row r through its own plane's step, so with x running up to the step the
  // padding columns can be read too.
  uint8_t Y(int x, int r) const { return y[r * steps[0] + x]; }
  uint8_t Cb(int x, int r) const { return cb[r * steps[1] + x]; }
  uint8_t Cr(int x, int r) const { return cr[r * steps[2] + x]; }
};

// Builds a packed w x h picture by repeating the first bytesPerPixel bytes of pixel. With a 4-byte
// Golden pattern and bytesPerPixel 3, the fourth byte is never used.
std::vector<uint8_t> Fill(int w, int h, int bytesPerPixel, const std::vector<uint8_t>& pixel) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * bytesPerPixel);
  for (size_t i = 0; i < img.size(); ++i) img[i] = pixel[i % bytesPerPixel];
  return img;
}

struct Golden {
  const char* name;
  // Blue, green, red, then a fourth byte of 9. The Bgr24 run never reads that byte, and both runs
  // must give the same samples, so it cannot sway the result.
  std::vector<uint8_t> bgra;  // also read as Bgr24
  uint8_t y, cb, cr;
};

class GoldenColour : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenColour, Bgr24AndBgra32GiveTheGoldenSamples) {
  const Golden& g = GetParam();
  // A 2x2 picture is exactly one chroma block, so it yields four equal luma samples and one Cb and
  // one Cr sample. The source steps 6 and 8 are the packed row widths 2 x 3 and 2 x 4.
  for (int bpp : {3, 4}) {
    const auto img = Fill(2, 2, bpp, g.bgra);
    Planes p(2, 2);
    const ImageStatus st =
        bpp == 3 ? ConvertBgr24ToYuv420(img.data(), 6, p.ptrs.data(), p.steps.data(), {2, 2})
                 : ConvertBgra32ToYuv420(img.data(), 8, p.ptrs.data(), p.steps.data(), {2, 2});
    ASSERT_EQ(st, kStatusOk);
    for (int r = 0; r < 2; ++r) {
      for (int x = 0; x < 2; ++x) EXPECT_EQ(p.Y(x, r), g.y) << bpp;
    }
    EXPECT_EQ(p.Cb(0, 0), g.cb) << bpp;
    EXPECT_EQ(p.Cr(0, 0), g.cr) << bpp;
  }
}

// The golden values agree with RefLuma and RefChroma below. White: (6423 + 33030 + 16843) x 255 /
// 65536 + 16.5 = 235.5, floored to 235. Blue's Cb sums four samples of 255: 28770 x 1020 / 262144
// + 128.125 = 240.07, floored to 240.
INSTANTIATE_TEST_SUITE_P(Colours, GoldenColour,
                         ::testing::Values(Golden{"Black", {0, 0, 0, 9}, 16, 128, 128},
                                           Golden{"White", {255, 255, 255, 9}, 235, 128, 128},
                                           Golden{"Blue", {255, 0, 0, 9}, 41, 240, 110},
                                           Golden{"Red", {0, 0, 255, 9}, 82, 90, 240}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rgb565 fields expand by shifting: 31 x 8 = 248 for blue and red, 63 x 4 = 252 for green. The
// largest word therefore never reaches 255, and its luma is floor(231.55) = 231 rather than
// white's 235.
TEST(ColourConversion, Rgb565WhiteIsNotFullWhite) {
  const std::vector<uint8_t> white = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> bgr(12, 0);
  ASSERT_EQ(ConvertRgb565ToBgr24(reinterpret_cast<const uint16_t*>(white.data()), 4, bgr.data(), 6,
                                 {2, 2}),
            kStatusOk);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bgr[3 * i], 248);
    EXPECT_EQ(bgr[3 * i + 1], 252);
    EXPECT_EQ(bgr[3 * i + 2], 248);
  }
  Planes p(2, 2);
  ASSERT_EQ(ConvertRgb565ToYuv420(white.data(), 4, p.ptrs.data(), p.steps.data(), {2, 2}),
            kStatusOk);
  EXPECT_EQ(p.Y(0, 0), 231);
  EXPECT_EQ(p.Y(1, 1), 231);
  // Four samples of 248, 252, 248 give Cb = (28770 x 992 - 19071 x 1008 - 9699 x 992) / 262144 +
  // 128.125 = 126.96, floored to 126. Cr works out to 126.65, also 126.
  EXPECT_EQ(p.Cb(0, 0), 126);
  EXPECT_EQ(p.Cr(0, 0), 126);
}

TEST(ColourConversion, Rgb565ChannelsExpandByShifting) {
  // Pure blue, green and red words, little-endian, plus a mixed one.
  const uint16_t words[4] = {0x001F, 0x07E0, 0xF800, 0x0821};
  uint8_t raw[8];
  for (int i = 0; i < 4; ++i) {
    raw[2 * i] = static_cast<uint8_t>(words[i]);
    raw[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  std::vector<uint8_t> bgr(12, 0);
  ASSERT_EQ(ConvertRgb565ToBgr24(reinterpret_cast<const uint16_t*>(raw), 8, bgr.data(), 12, {4, 1}),
            kStatusOk);
  // The mixed word 0x0821 holds 1 in each field: blue 1 x 8 = 8, green ((0x0821 >> 5) & 63) x 4 =
  // 4, red (0x0821 >> 11) x 8 = 8.
  const std::vector<uint8_t> expected = {248, 0, 0, 0, 252, 0, 0, 0, 248, 8, 4, 8};
  EXPECT_EQ(bgr, expected);
}

// For Bgr24 and Bgra32, an odd width or height is reported and only whole 2x2 blocks are
// converted. In a 3x3 picture the last luma column and row stay at the fill byte, and so do the
// chroma padding column and the extra chroma row.
TEST(ColourConversion, OddSizeLeavesLastColumnAndRowForBgr) {
  const std::vector<uint8_t> img(3 * 3 * 4, 0);  // black: Y 16, never the fill byte
  for (int bpp : {3, 4}) {
    Planes p(3, 3);
    // Source steps 9 and 12 are the packed widths of three Bgr24 and three Bgra32 pixels.
    const ImageStatus st =
        bpp == 3 ? ConvertBgr24ToYuv420(img.data(), 9, p.ptrs.data(), p.steps.data(), {3, 3})
                 : ConvertBgra32ToYuv420(img.data(), 12, p.ptrs.data(), p.steps.data(), {3, 3});
    EXPECT_EQ(st, kStatusOddSize);
    for (int r = 0; r < 3; ++r) {
      for (int x = 0; x < 3; ++x) {
        if (r < 2 && x < 2) {
          EXPECT_EQ(p.Y(x, r), 16);
        } else {
          EXPECT_EQ(p.Y(x, r), kUntouched) << x << "," << r;
        }
      }
    }
    EXPECT_EQ(p.Cb(1, 0), kUntouched);
    EXPECT_EQ(p.Cr(0, 1), kUntouched);
  }
}

// Rgb565 accepts odd sizes with kStatusOk and writes luma for every pixel, the last column and row
// included. Chroma still comes only from whole blocks: Cb(0, 0) is written, while the samples
// beside and below it, and Cr(1, 0), are not.
TEST(ColourConversion, OddSizeRgb565WritesLumaEverywhere) {
  // Mid-grey words so no written luma can equal the fill byte.
  std::vector<uint8_t> img(3 * 3 * 2);
  for (size_t i = 0; i < img.size(); i += 2) {
    // Bytes 0x10 and 0x42 form the word 0x4210: blue 16 x 8 = 128, green 16 x 4 = 64, red 8 x 8 =
    // 64. RefLuma maps that to 77, away from the fill byte.
    img[i] = 0x10;
    img[i + 1] = 0x42;
  }
  Planes p(3, 3);
  EXPECT_EQ(ConvertRgb565ToYuv420(img.data(), 6, p.ptrs.data(), p.steps.data(), {3, 3}), kStatusOk);
  const uint8_t y = p.Y(0, 0);
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p.Y(x, r), y) << x << "," << r;
  }
  EXPECT_NE(p.Cb(0, 0), kUntouched);
  EXPECT_EQ(p.Cb(1, 0), kUntouched);
  EXPECT_EQ(p.Cb(0, 1), kUntouched);
  EXPECT_EQ(p.Cr(1, 0), kUntouched);
}

// Every argument check fails before any write, for each of the three converters sharing
// ConvertToYuv420Fn. NullBeforeSize passes a null source with an invalid 1x1 size and must still
// get kStatusNullPointer, so null checks win over size checks. A width or height of 1 is refused
// for 4:2:0.
TEST(ColourConversion, ArgumentChecksWriteNothing) {
  const auto img = RandomBytes(64, 3);
  Planes p(4, 4);
  const ImageSize sz{4, 4};
  struct Case {
    const char* name;
    const uint8_t* src;
    bool nullPlanes;
    int nullPlane;
    bool nullSteps;
    ImageSize size;
    ImageStatus status;
  };
  const Case cases[] = {
      {"NullSource", nullptr, false, -1, false, sz, kStatusNullPointer},
      {"NullPlaneArray", img.data(), true, -1, false, sz, kStatusNullPointer},
      {"NullY", img.data(), false, 0, false, sz, kStatusNullPointer},
      {"NullCr", img.data(), false, 2, false, sz, kStatusNullPointer},
      {"NullSteps", img.data(), false, -1, true, sz, kStatusNullPointer},
      {"NullBeforeSize", nullptr, false, -1, false, {1, 1}, kStatusNullPointer},
      {"Width1", img.data(), false, -1, false, {1, 4}, kStatusSizeError},
      {"Height1", img.data(), false, -1, false, {4, 1}, kStatusSizeError},
      {"Negative", img.data(), false, -1, false, {-4, 4}, kStatusSizeError},
  };
  const ConvertToYuv420Fn fns[] = {ConvertBgr24ToYuv420, ConvertBgra32ToYuv420,
                                   ConvertRgb565ToYuv420};
  for (const Case& c : cases) {
    for (ConvertToYuv420Fn fn : fns) {
      // Each call starts from the valid pointers and nulls only the plane the case names; -1 keeps
      // all three.
      auto planes = p.ptrs;
      if (c.nullPlane >= 0) planes[c.nullPlane] = nullptr;
      // The source step 16 holds four Bgra32 pixels, wide enough for every format at width 4.
      EXPECT_EQ(fn(c.src, 16, c.nullPlanes ? nullptr : planes.data(),
                   c.nullSteps ? nullptr : p.steps.data(), c.size),
                c.status)
          << c.name;
    }
  }
  // After all 27 failing calls, the Y and Cb planes are checked whole, padding included.
  for (uint8_t b : p.y) ASSERT_EQ(b, kUntouched);
  for (uint8_t b : p.cb) ASSERT_EQ(b, kUntouched);

  std::vector<uint8_t> bgr(64, kUntouched);
  const auto* words = reinterpret_cast<const uint16_t*>(img.data());
  // Checks of the Rgb565 to Bgr24 converter: a null source or destination, a zero width, a zero
  // source step and a negative destination step are each refused, and the destination keeps its
  // fill.
  EXPECT_EQ(ConvertRgb565ToBgr24(nullptr, 8, bgr.data(), 12, sz), kStatusNullPointer);
  EXPECT_EQ(ConvertRgb565ToBgr24(words, 8, nullptr, 12, sz), kStatusNullPointer);
  EXPECT_EQ(ConvertRgb565ToBgr24(words, 8, bgr.data(), 12, {0, 4}), kStatusSizeError);
  EXPECT_EQ(ConvertRgb565ToBgr24(words, 0, bgr.data(), 12, sz), kStatusStepError);
  EXPECT_EQ(ConvertRgb565ToBgr24(words, 8, bgr.data(), -1, sz), kStatusStepError);
  for (uint8_t b : bgr) ASSERT_EQ(b, kUntouched);
  // Steps 2 and 3 are exactly one pixel per row. This call runs after the untouched check, so the
  // bytes it writes are not examined.
  EXPECT_EQ(ConvertRgb565ToBgr24(words, 2, bgr.data(), 3, {1, 4}), kStatusOk);  // width 1 is fine
}

TEST(ColourConversion, Rgb565SourceStepRoundsDownToEven) {
  // Rows 5 bytes apart are read 4 bytes apart: row 1 starts at byte 4.
  const std::vector<uint8_t> src = {0x1F, 0x00, 0x1F, 0x00, 0x00, 0xF8, 0x00, 0xF8};
  std::vector<uint8_t> bgr(6);
  ASSERT_EQ(
      ConvertRgb565ToBgr24(reinterpret_cast<const uint16_t*>(src.data()), 5, bgr.data(), 3, {1, 2}),
      kStatusOk);
  // Row 0's word 0x001F gives blue 248, and row 1's word from bytes 4 and 5 is 0xF800, red 248. A
  // read starting at byte 5 would instead give the word 0x00F8.
  const std::vector<uint8_t> expected = {248, 0, 0, 0, 0, 248};
  EXPECT_EQ(bgr, expected);
}

// Y, Cb, Cr straight from the definition, in exact arithmetic on doubles.
int RefLuma(int b, int g, int r) {
  // Adding 16.5 is the offset 16 plus one half, so the floor rounds to nearest. Black gives
  // floor(16.5) = 16.
  return static_cast<int>(std::floor((6423.0 * b + 33030.0 * g + 16843.0 * r) / 65536.0 + 16.5));
}
// Each s is the sum of a 2x2 block's four samples, hence the divisor 262144 = 4 x 65536. Blue's
// Cr: -4653 x 1020 / 262144 + 128.125 = 110.02, floored to the golden 110.
int RefChroma(int wOwn, int sOwn, int wG, int sG, int wOther, int sOther) {
  return static_cast<int>(
      std::floor((wOwn * 1.0 * sOwn - wG * 1.0 * sG - wOther * 1.0 * sOther) / 262144.0 + 128.125));
}

// Random pictures of many widths (SIMD bodies and tails) with padded rows:
// every variant matches the definition byte for byte and leaves the padding.
TEST(ColourConversion, EveryVariantMatchesTheDefinition) {
  // Each format's VariantRow from the dispatch table is handed to ForEachVariant, which gives each
  // variant and its index v to the same checks.
  const CpuDispatchTable& t = GetCpuDispatchTable();
  struct Format {
    const VariantRow<ConvertToYuv420Fn>& row;
    int bpp;
  };
  const Format formats[] = {
      {t.convertBgr24ToYuv420, 3}, {t.convertBgra32ToYuv420, 4}, {t.convertRgb565ToYuv420, 2}};
  // The seed is incremented for each picture, so every format, width and height gets different
  // bytes, while all variants of one picture read the same bytes.
  uint32_t seed = 1;
  for (const Format& f : formats) {
    for (int w : {2, 3, 7, 8, 15, 16, 17, 31, 33, 64, 67, 96, 131}) {
      for (int h : {2, 3, 6}) {
        // Five extra bytes per source row make the step differ from the packed width, so a kernel
        // that assumes packed rows reads the wrong pixels.
        const int srcStep = w * f.bpp + 5;
        // The last row ends the allocation: a read past it shows under AddressSanitizer.
        const auto img = RandomBytes(
            static_cast<size_t>(srcStep) * (h - 1) + static_cast<size_t>(w) * f.bpp, ++seed);
        // Reads pixel (x, r) as blue, green, red. For Rgb565 it builds the word low byte first and
        // expands the fields by shifting, as in Rgb565ChannelsExpandByShifting.
        auto bgrAt = [&](int x, int r, int& b, int& g, int& rr) {
          const uint8_t* p = img.data() + r * srcStep + x * f.bpp;
          if (f.bpp == 2) {
            const int word = p[0] | p[1] << 8;
            b = (word & 31) * 8;
            g = ((word >> 5) & 63) * 4;
            rr = (word >> 11) * 8;
          } else {
            b = p[0];
            g = p[1];
            rr = p[2];
          }
        };
        ForEachVariant(f.row, [&](int v, ConvertToYuv420Fn fn) {
          Planes p(w, h);
          const ImageStatus st = fn(img.data(), srcStep, p.ptrs.data(), p.steps.data(), {w, h});
          // Bgr24 and Bgra32 report any odd width or height, while Rgb565 must return kStatusOk.
          const bool odd = (w | h) & 1;
          EXPECT_EQ(st, f.bpp != 2 && odd ? kStatusOddSize : kStatusOk);
          for (int r = 0; r < h; ++r) {
            for (int x = 0; x < p.steps[0]; ++x) {
              // inBlocks covers the whole 2x2 blocks: w = 7 gives columns 0 to 5. lumaOnly adds
              // Rgb565's full width, and every row up to h, the odd last row included. Every other
              // byte, including the padding up to the step, must keep the fill byte.
              const bool inBlocks = x < w / 2 * 2 && r < h / 2 * 2;
              const bool lumaOnly = f.bpp == 2 && x < w;
              if (inBlocks || lumaOnly) {
                int b, g, rr;
                bgrAt(x, r, b, g, rr);
                ASSERT_EQ(p.Y(x, r), RefLuma(b, g, rr)) << "variant " << v << " w " << w;
              } else {
                ASSERT_EQ(p.Y(x, r), kUntouched) << "variant " << v << " w " << w;
              }
            }
          }
          for (int r = 0; r < h / 2 + 1; ++r) {  // every allocated row
            for (int x = 0; x < p.steps[1]; ++x) {
              // Chroma is expected only inside w / 2 by h / 2. The padding columns and the extra
              // row past the last block must stay untouched in both planes.
              if (x >= w / 2 || r >= h / 2) {
                ASSERT_EQ(p.Cb(x, r), kUntouched);
                ASSERT_EQ(p.Cr(x, r), kUntouched);
                continue;
              }
              int sb = 0, sg = 0, sr = 0;
              // k walks the block as (0,0), (1,0), (0,1), (1,1): k & 1 is the column offset and k
              // >> 1 the row offset.
              for (int k = 0; k < 4; ++k) {
                int b, g, rr;
                bgrAt(2 * x + (k & 1), 2 * r + (k >> 1), b, g, rr);
                sb += b;
                sg += g;
                sr += rr;
              }
              ASSERT_EQ(p.Cb(x, r), RefChroma(28770, sb, 19071, sg, 9699, sr)) << "variant " << v;
              ASSERT_EQ(p.Cr(x, r), RefChroma(28770, sr, 24117, sg, 4653, sb)) << "variant " << v;
            }
          }
        });
      }
    }
  }
}

// The Bgra32 kernels that variant 5's entry chooses between: the AVX2 one
// (where the processor has AVX2) and the VEX-encoded 128-bit one write what
// the generic code writes, padding and odd edges included.
TEST(ColourConversion, Bgra32KernelsBehindTheAvxEntryMatchTheGenericCode) {
  // runs says whether this processor can execute the kernel; kernels that cannot run are skipped.
  struct Kernel {
    const char* name;
    ConvertToYuv420Fn fn;
    bool runs;
  };
  const Kernel kernels[] = {
      {"avx2", avx2::ConvertBgra32ToYuv420, CpuHasAvx2()},
      {"avx", avx::ConvertBgra32ToYuv420Vex, testing::VariantRunsHere(kCpuAvx)},
  };
  uint32_t seed = 77;
  for (const Kernel& k : kernels) {
    if (!k.runs) continue;
    for (int w : {2, 31, 32, 33, 62, 64, 66, 95, 130, 1920}) {
      for (int h : {2, 5}) {
        // Twelve bytes of row padding, with the last row packed so the buffer ends where the
        // picture does.
        const int srcStep = 4 * w + 12;
        const auto img = RandomBytes(static_cast<size_t>(srcStep) * (h - 1) + 4 * w, ++seed);
        Planes expected(w, h), actual(w, h);
        // The generic output and status are the expectation. Whole vectors are compared, so
        // padding and the extra chroma row count too.
        const ImageStatus st = generic::ConvertBgra32ToYuv420(
            img.data(), srcStep, expected.ptrs.data(), expected.steps.data(), {w, h});
        EXPECT_EQ(k.fn(img.data(), srcStep, actual.ptrs.data(), actual.steps.data(), {w, h}), st);
        ASSERT_EQ(actual.y, expected.y) << k.name << " w " << w << " h " << h;
        ASSERT_EQ(actual.cb, expected.cb) << k.name << " w " << w << " h " << h;
        ASSERT_EQ(actual.cr, expected.cr) << k.name << " w " << w << " h " << h;
      }
    }
  }
}

TEST(ColourConversion, Rgb565ToBgr24VariantsAgree) {
  const CpuDispatchTable& t = GetCpuDispatchTable();
  // Source step 75 is odd, and destination step 115 leaves 4 padding bytes per row, pre-filled
  // with the sentinel so that outputs are compared padding included.
  const auto src = RandomBytes(2 * 37 * 5 + 8, 99);
  std::vector<uint8_t> reference;
  ForEachVariant(t.convertRgb565ToBgr24, [&](int v, ConvertRgb565ToBgr24Fn fn) {
    std::vector<uint8_t> out(3 * 37 * 5 + 4 * 5, kUntouched);
    ASSERT_EQ(fn(reinterpret_cast<const uint16_t*>(src.data()), 2 * 37 + 1, out.data(), 3 * 37 + 4,
                 {37, 5}),
              kStatusOk);
    // Variant 0's output becomes the reference every variant is compared with, variant 0 included.
    if (v == 0) reference = out;
    EXPECT_EQ(out, reference) << "variant " << v;
  });
}

// An outside reference: another BGRA to 4:2:0 converter with studio-range
// BT.601 coefficients of its own rounding agrees within one step.
TEST(ColourConversion, WithinOneOfAnIndependentConverter) {
  const int w = 64, h = 32;
  const auto img = RandomBytes(static_cast<size_t>(w) * h * 4, 5);
  // Pad 0 makes each plane contiguous, so index i walks w x h luma and w / 2 x h / 2 chroma
  // samples directly.
  Planes ours(w, h, 0), peer(w, h, 0);
  ASSERT_EQ(ConvertBgra32ToYuv420(img.data(), 4 * w, ours.ptrs.data(), ours.steps.data(), {w, h}),
            kStatusOk);
  // libyuv's ARGB is stored in memory as B, G, R, A, the same byte order as Bgra32. ARGBToI420
  // returns 0 on success.
  ASSERT_EQ(libyuv::ARGBToI420(img.data(), 4 * w, peer.ptrs[0], peer.steps[0], peer.ptrs[1],
                               peer.steps[1], peer.ptrs[2], peer.steps[2], w, h),
            0);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    ASSERT_LE(std::abs(ours.y[i] - peer.y[i]), 1) << i;
  }
  for (size_t i = 0; i < static_cast<size_t>(w / 2) * (h / 2); ++i) {
    ASSERT_LE(std::abs(ours.cb[i] - peer.cb[i]), 1) << i;
    ASSERT_LE(std::abs(ours.cr[i] - peer.cr[i]), 1) << i;
  }
}

}  // namespace
}  // namespace cv::imaging
