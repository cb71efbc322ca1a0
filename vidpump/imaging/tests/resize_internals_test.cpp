// Below the resize entries: element moves, the SIMD kernels against the
// reference kernels, the row walk (and its exact halving) and the border pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "vidpump/imaging/cpu_probe.h"
#include "vidpump/imaging/edge_passes.h"
#include "vidpump/imaging/element_copy.h"
#include "vidpump/imaging/linear_border.h"
#include "vidpump/imaging/linear_rows.h"
#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/resize_core.h"
#include "vidpump/imaging/row_functions_avx2.h"
#include "vidpump/imaging/tap_filters.h"
#include "vidpump/imaging/tap_rows.h"
#include "vidpump/imaging/tests/imaging_test_util.h"

namespace cv::imaging {
namespace {

using testing::RandomBytes;

TEST(ElementCopies, OverlappingMovesInBothDirections) {
  std::array<uint16_t, 5> a = {1, 2, 3, 4, 5};
  ASSERT_EQ(MoveElements16(a.data() + 1, a.data(), 3), kStatusOk);  // dst two bytes below src
  EXPECT_EQ(a, (std::array<uint16_t, 5>{2, 3, 4, 4, 5}));
  std::array<uint32_t, 5> b = {1, 2, 3, 4, 5};
  ASSERT_EQ(MoveElements32(b.data(), b.data() + 2, 3), kStatusOk);  // dst above src
  EXPECT_EQ(b, (std::array<uint32_t, 5>{1, 2, 1, 2, 3}));
  ASSERT_EQ(MoveElements32(b.data(), b.data(), 5), kStatusOk);
  EXPECT_EQ(b, (std::array<uint32_t, 5>{1, 2, 1, 2, 3}));
  std::array<uint32_t, 3> c{};
  ASSERT_EQ(CopyElements32(b.data() + 2, c.data(), 3), kStatusOk);
  EXPECT_EQ(c, (std::array<uint32_t, 3>{1, 2, 3}));
}

TEST(ElementCopies, StatusesAndNothingCopied) {
  std::array<uint16_t, 4> a = {1, 2, 3, 4};
  EXPECT_EQ(MoveElements16(a.data() + 1, a.data(), 0), kStatusSizeError);
  EXPECT_EQ(MoveElements32(a.data(), a.data() + 2, -1), kStatusSizeError);
  EXPECT_EQ(CopyElements32(a.data(), a.data() + 2, 0), kStatusSizeError);
  EXPECT_EQ(MoveElements16(nullptr, a.data(), 1), kStatusNullPointer);
  EXPECT_EQ(MoveElements32(a.data(), nullptr, 1), kStatusNullPointer);
  EXPECT_EQ(CopyElements32(nullptr, a.data(), 0), kStatusNullPointer);  // null before count
  EXPECT_EQ(a, (std::array<uint16_t, 4>{1, 2, 3, 4}));
  uint8_t bytes[7] = {};
  const uint8_t text[7] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  EXPECT_EQ(CopyBytesForward(text, bytes + 0, 7), bytes);
  EXPECT_TRUE(std::equal(text, text + 7, bytes));
}

// Random column tables as the core would build them for a source row.
struct ColumnTables {
  std::vector<int32_t> offsets;
  std::vector<uint16_t> weights;
};

ColumnTables RandomColumns(int count, int srcPixels, int advance, std::mt19937& rng) {
  ColumnTables t;
  for (int i = 0; i < count; ++i) {
    const int base = static_cast<int>(rng() % (srcPixels - 1));
    const auto w = static_cast<uint16_t>(i % 7 == 0 ? (i % 14 == 0 ? 0 : 16384) : rng() % 16385);
    t.offsets.push_back(base * advance);
    t.weights.push_back(static_cast<uint16_t>(16384 - w));
    t.weights.push_back(w);
  }
  return t;
}

// Every count from 0 (bodies, tails, the spill guard), every layout: the SIMD
// kernels write exactly what the reference kernels write, and nothing beyond.
TEST(LinearKernels, SimdMatchesReferenceBitForBit) {
  std::mt19937 rng(17);
  const LinearKernels8u& ref = kGenericLinearKernels8u;
  const LinearKernels8u& simd = kSimdLinearKernels8u;
  for (int count = 0; count <= 41; ++count) {
    for (int stride : {3, 4}) {
      const int srcPixels = 50;
      const auto row = RandomBytes(static_cast<size_t>(srcPixels) * stride, count * 10 + stride);
      const ColumnTables cols = RandomColumns(count, srcPixels, stride, rng);
      std::vector<uint16_t> a(3 * count + 1, 0xBEEF), b(3 * count + 1, 0xBEEF);
      ref.filterC3(row.data(), count, stride, cols.offsets.data(), cols.weights.data(), a.data());
      simd.filterC3(row.data(), count, stride, cols.offsets.data(), cols.weights.data(), b.data());
      ASSERT_EQ(a, b) << "C3 count " << count << " stride " << stride;
      ASSERT_EQ(b.back(), 0xBEEF);
    }
    {
      const auto row = RandomBytes(50 * 4, count);
      const ColumnTables cols = RandomColumns(count, 50, 4, rng);
      std::vector<uint16_t> a(4 * count + 1, 0xBEEF), b(4 * count + 1, 0xBEEF);
      ref.filterC4(row.data(), count, cols.offsets.data(), cols.weights.data(), a.data());
      simd.filterC4(row.data(), count, cols.offsets.data(), cols.weights.data(), b.data());
      ASSERT_EQ(a, b) << "C4 count " << count;
    }
    for (uint16_t f : {uint16_t{0}, uint16_t{8192}, uint16_t{16384}, uint16_t(rng() % 16385)}) {
      std::vector<uint16_t> upper(3 * count + 4), lower(3 * count + 4);
      for (auto& v : upper) v = static_cast<uint16_t>(rng() % 16321);
      for (auto& v : lower) v = static_cast<uint16_t>(rng() % 16321);
      const auto before = RandomBytes(4 * count + 1, count + f);
      auto a = before, b = before;
      ref.blend(a.data(), 3 * count, f, upper.data(), lower.data());
      simd.blend(b.data(), 3 * count, f, upper.data(), lower.data());
      ASSERT_EQ(a, b) << "blend count " << count << " f " << f;
      a = before;
      b = before;
      ref.blendAC4(a.data(), count, f, upper.data(), lower.data());
      simd.blendAC4(b.data(), count, f, upper.data(), lower.data());
      ASSERT_EQ(a, b) << "AC4 count " << count << " f " << f;
      for (int p = 0; p < count; ++p) ASSERT_EQ(b[4 * p + 3], before[4 * p + 3]);
    }
  }
}

TEST(LinearKernels, FixedPointRounding) {
  // Samples 0 and 1 at weights {8192, 8192}: 32 (one half x 64) ...
  const uint8_t row[2] = {0, 1};
  const int32_t offset = 0;
  const uint16_t halves[2] = {8192, 8192};
  uint16_t cached = 0;
  LinearFilterRow8uC1(row, 1, &offset, halves, &cached);
  EXPECT_EQ(cached, 32);
  // ... and two cached rows of 32 blend to 1 for any f: one half rounds up.
  const uint16_t up = 32, low = 32;
  for (uint16_t f : {0, 5000, 16384}) {
    uint8_t out = 0;
    LinearBlendRows8u(&out, 1, f, &up, &low);
    EXPECT_EQ(out, 1) << f;
  }
  // A sum just at a half of 1/64: 1 x 128 / 16384 = 0.5 / 64 rounds up to 1.
  const uint16_t eighth[2] = {16384 - 128, 128};
  LinearFilterRow8uC1(row, 1, &offset, eighth, &cached);
  EXPECT_EQ(cached, 1);
  const uint16_t below[2] = {16384 - 127, 127};
  LinearFilterRow8uC1(row, 1, &offset, below, &cached);
  EXPECT_EQ(cached, 0);
  // 255 stays 255 through both stages; f = 0 and 16384 pick the upper and lower row.
  const uint8_t white[2] = {255, 255};
  LinearFilterRow8uC1(white, 1, &offset, halves, &cached);
  EXPECT_EQ(cached, 16320);
  const uint16_t u = 16320, l = 64 * 10 + 31;  // 10.48 rounds to 10
  uint8_t out = 0;
  LinearBlendRows8u(&out, 1, 0, &u, &l);
  EXPECT_EQ(out, 255);
  LinearBlendRows8u(&out, 1, 16384, &u, &l);
  EXPECT_EQ(out, 10);
}

// The 16-bit kernels round half up at the sample's scale (16s with a flooring
// shift, so -0.5 becomes 0); the float kernels interpolate in double.
TEST(LinearKernels, RoundingOfTheOtherSampleTypes) {
  const int32_t offset = 0;
  const uint16_t halves[2] = {8192, 8192};
  const uint16_t quarter[2] = {12288, 4096};
  struct Case16s {
    int16_t a, b;
    const uint16_t* weights;
    int16_t filtered;
  };
  for (const Case16s& k :
       {Case16s{-1, 0, halves, 0}, Case16s{-1, -1, halves, -1}, Case16s{-2, -1, halves, -1},
        Case16s{-32768, 32767, halves, 0}, Case16s{-32768, -32768, quarter, -32768},
        Case16s{32767, 32767, quarter, 32767}, Case16s{-3, 0, quarter, -2}}) {
    const int16_t row[2] = {k.a, k.b};
    int16_t cached = 99;
    LinearFilterRow16sC1(row, 1, &offset, k.weights, &cached);
    EXPECT_EQ(cached, k.filtered) << k.a << " " << k.b;
    // The blend rounds the same way: lower row weight f = the right weight.
    int16_t out = 99;
    LinearBlendRows16s(&out, 1, k.weights[1], &row[0], &row[1]);
    EXPECT_EQ(out, k.filtered) << k.a << " " << k.b;
  }
  struct Case16u {
    uint16_t a, b;
    const uint16_t* weights;
    uint16_t filtered;
  };
  for (const Case16u& k : {Case16u{0, 1, halves, 1}, Case16u{65535, 65535, quarter, 65535},
                           Case16u{65534, 65535, halves, 65535}, Case16u{0, 65535, quarter, 16384},
                           Case16u{2, 0, quarter, 2}}) {
    const uint16_t row[2] = {k.a, k.b};
    uint16_t cached = 99, out = 99;
    LinearFilterRow16uC1(row, 1, &offset, k.weights, &cached);
    EXPECT_EQ(cached, k.filtered) << k.a << " " << k.b;
    LinearBlendRows16u(&out, 1, k.weights[1], &row[0], &row[1]);
    EXPECT_EQ(out, k.filtered) << k.a << " " << k.b;
  }
  // 32f: P0 + (P1 - P0) x t in the filter, upper x (1 - t) + lower x t in the blend.
  const float row[2] = {1.0f, -3.0f};
  const float t = 0.25f;
  float cached = 0, out = 0;
  LinearFilterRow32fC1(row, 1, &offset, &t, &cached);
  EXPECT_EQ(cached, 0.0f);
  LinearBlendRows32f(&out, 1, t, &row[0], &row[1]);
  EXPECT_EQ(out, 0.0f);
  const float big[2] = {16777216.0f, 16777218.0f};  // 2^24 and the next float but one
  const float half = 0.5f;
  LinearFilterRow32fC1(big, 1, &offset, &half, &cached);
  EXPECT_EQ(cached, 16777216.0f);  // 2^24 + 1 in double, stored to the even float
}

// A flat source comes out flat from the row walk for any tables and weights,
// including windows that stay, move by one or jump.
TEST(LinearRows, FlatSourceGivesFlatInterior) {
  const int srcW = 20, srcH = 30, stride = 4;
  std::vector<uint8_t> src(static_cast<size_t>(srcW) * srcH * stride);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i % 4 == 3 ? i : 40 + 50 * (i % 4));
  const int width = 9;
  const std::vector<int32_t> rows = {0, 0, 1, 2, 2, 5, 6, 28};  // in rows, times the step below
  std::vector<int32_t> rowOffsets;
  for (int32_t r : rows) rowOffsets.push_back(r * srcW * stride);
  const std::vector<uint16_t> rowWeights = {0, 9000, 16384, 1, 7, 8192, 333, 16000};
  std::mt19937 rng(3);
  const ColumnTables cols = RandomColumns(width, srcW, stride, rng);
  for (const LinearKernels8u* k : {&kGenericLinearKernels8u, &kSimdLinearKernels8u}) {
    std::vector<uint8_t> dst(static_cast<size_t>(width) * 4 * rows.size(), 0xEE);
    std::vector<uint16_t> a(3 * width), b(3 * width);
    LinearRowsWith<uint8_t>(*k, src.data(), dst.data(), srcW * stride, width * 4, width,
                            static_cast<int32_t>(rows.size()), rowOffsets.data(),
                            cols.offsets.data(), rowWeights.data(), cols.weights.data(), a.data(),
                            b.data(), 4, 3);
    for (size_t i = 0; i < dst.size(); ++i) {
      ASSERT_EQ(dst[i], i % 4 == 3 ? 0xEE : 40 + 50 * (i % 4)) << i;
    }
  }
}

// Tables of an exact halving of four-sample pixels, and the ways a table can
// miss it by one entry (then the walk must run as usual).
enum class Halving { kExact, kColumnWeight, kColumnOffset, kRowWeight };

// At half size the SIMD row functions may skip the cached rows: whatever they
// take, each writes exactly what the reference walk writes, row widths around
// the kernels' steps, AC4 and C4, rows that do not advance by two, and on
// tables that miss the halving by one entry. Source and destination are
// sized exactly, so a read or write past them shows under AddressSanitizer.
TEST(LinearRows, HalvingTablesGiveTheWalksResult) {
  std::vector<const RowFunctionTable*> tables = {&kSimdRowFunctions};
  if (CpuHasAvx2()) tables.push_back(&kAvx2RowFunctions);
  std::mt19937 rng(29);
  for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 63, 960}) {
    for (Halving miss :
         {Halving::kExact, Halving::kColumnWeight, Halving::kColumnOffset, Halving::kRowWeight}) {
      for (int channelCode : {3, 4}) {
        const int firstPixel = width % 3;  // the interior need not start at pixel 0
        const int srcW = firstPixel + 2 * width + (miss == Halving::kColumnOffset ? 1 : 0);
        const int srcStep = srcW * 4, srcH = 9;
        const auto src = RandomBytes(static_cast<size_t>(srcStep) * srcH, width + channelCode);
        const std::vector<int32_t> rows = {0, 2, 3, 7};  // base rows; the last pair ends the image
        std::vector<int32_t> rowOffsets, colOffsets;
        for (int32_t r : rows) rowOffsets.push_back(r * srcStep);
        std::vector<uint16_t> rowWeights(rows.size(), 8192), colWeights(2 * width, 8192);
        for (int i = 0; i < width; ++i) colOffsets.push_back((firstPixel + 2 * i) * 4);
        const int at = static_cast<int>(rng() % width);
        switch (miss) {
          case Halving::kExact:
            break;
          case Halving::kColumnWeight:
            colWeights[2 * at] = 8191;
            colWeights[2 * at + 1] = 8193;
            break;
          case Halving::kColumnOffset:
            colOffsets[at] += 4;
            break;
          case Halving::kRowWeight:
            rowWeights[rows.size() - 1] = 8193;
            break;
        }
        const int dstStep = width * 4 + 3;
        const auto before = RandomBytes(static_cast<size_t>(dstStep) * rows.size(), width * 7);
        auto run = [&](const RowFunctionTable& t) {
          auto dst = before;
          std::vector<uint16_t> a(static_cast<size_t>(channelCode) * width);
          std::vector<uint16_t> b(a.size());
          t.linear[kData8u](src.data(), dst.data(), srcStep, dstStep, width,
                            static_cast<int32_t>(rows.size()), rowOffsets.data(), colOffsets.data(),
                            rowWeights.data(), colWeights.data(), a.data(), b.data(), 4,
                            channelCode);
          return dst;
        };
        const auto expected = run(kGenericRowFunctions);
        for (const RowFunctionTable* t : tables) {
          ASSERT_EQ(run(*t), expected)
              << "width " << width << " miss " << static_cast<int>(miss) << " code " << channelCode
              << (t == &kSimdRowFunctions ? " sse2" : " avx2");
        }
      }
    }
  }
}

// Tables without a border leave the destination alone; a one-pixel-wide
// source puts every column in the left or right band, both reading column 0.
TEST(LinearBorder, BandsAndUntouchedBytes) {
  std::vector<uint8_t> dst(4 * 4 * 4, 0x11);
  const std::vector<uint8_t> src(4 * 4 * 4, 0x99);
  const std::vector<int32_t> offsets(4, 0);
  const std::vector<uint16_t> weights(8, 8192);
  LinearBorder8u(src.data(), dst.data(), 16, 16, 4, 4, 4, 4, offsets.data(), offsets.data(),
                 weights.data(), weights.data(), 0, 0, 0, 0, 4, 3);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x11; }));

  // Source 1 x 3 (one column, values 10, 20, 30) to 4 x 2: rows at sy 0.25 and 1.25.
  const uint8_t column[3 * 3] = {10, 11, 12, 20, 21, 22, 30, 31, 32};
  const int32_t rowOffsets[2] = {0, 3};
  const uint16_t rowWeights[2] = {4096, 4096};
  const int32_t colOffsets[4] = {-3, -3, 0, 0};
  const uint16_t colWeights[8] = {16384, 0, 16384, 0, 16384, 0, 16384, 0};
  std::vector<uint8_t> out(4 * 2 * 4, 0x77);
  LinearBorder8u(column, out.data(), 3, 16, 1, 3, 4, 2, rowOffsets, colOffsets, rowWeights,
                 colWeights, 0, 0, 2, 2, 4, 3);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 3; ++k) {
        // (a x 12288 + b x 4096 + 8192) >> 14 = a + (b - a) / 4, rounded.
        const int a = column[r * 3 + k], b = column[(r + 1) * 3 + k];
        EXPECT_EQ(out[r * 16 + c * 4 + k], (a * 12288 + b * 4096 + 8192) >> 14);
      }
      EXPECT_EQ(out[r * 16 + c * 4 + 3], 0x77);
    }
  }
}

// Weight records of the documented fractions.
TEST(TapWeights, DocumentedRecords) {
  struct Case {
    void (*weights)(const float*, int32_t, float*);
    float fraction;
    std::vector<double> record;
    double tolerance;
  };
  const Case cases[] = {
      {CubicWeightsLagrange, 0, {0, 1, 0, 0}, 0},
      {CubicWeightsCatmullRom, 0, {0, 1, 0, 0}, 0},
      {CubicWeightsBSpline, 0, {1 / 6.0, 2 / 3.0, 1 / 6.0, 0}, 1e-7},
      {CubicWeightsB05C03, 0, {0.0833333, 0.8333333, 0.0833333, 0}, 1e-6},
      {CubicWeightsCatmullRom, 0.5f, {-0.0625, 0.5625, 0.5625, -0.0625}, 0},
      {CubicWeightsLagrange, 0.5f, {-0.0625, 0.5625, 0.5625, -0.0625}, 0},
      {LanczosWeights, 0, {0, 0, 1, 0, 0, 0}, 0},
      {LanczosWeights,
       0.5f,
       {0.0244565, -0.1358696, 0.6114131, 0.6114131, -0.1358696, 0.0244565},
       1e-6},
      {LanczosWeights,
       0.25f,
       {0.0301123, -0.1332746, 0.8927708, 0.2710105, -0.0679973, 0.0073783},
       1e-6},
      {LanczosWeights,
       0.75f,
       {0.0073783, -0.0679973, 0.2710105, 0.8927708, -0.1332746, 0.0301123},
       1e-6},
  };
  for (const Case& k : cases) {
    std::vector<float> got(k.record.size() + 1, 99.0f);
    k.weights(&k.fraction, 1, got.data());
    for (size_t i = 0; i < k.record.size(); ++i) {
      EXPECT_NEAR(got[i], k.record[i], k.tolerance) << k.fraction << " tap " << i;
    }
    EXPECT_EQ(got.back(), 99.0f);  // one record, nothing beyond
  }
  float untouched = 5;
  LanczosWeights(nullptr, 0, &untouched);
  CubicWeightsBSpline(nullptr, -1, &untouched);
  EXPECT_EQ(untouched, 5);
}

TEST(TapWeights, LanczosTableAndItsExactZeros) {
  const float* t = LanczosTable();
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[100], 0.0f);
  EXPECT_EQ(t[200], 0.0f);
  EXPECT_EQ(t[300], 0.0f);
  EXPECT_NEAR(t[1], 0.99981719, 1e-7);
  EXPECT_NEAR(t[50], 0.60792708, 1e-7);
  EXPECT_NEAR(t[150], -0.13509491, 1e-7);
  EXPECT_NEAR(t[250], 0.024317089, 1e-7);
  EXPECT_NEAR(t[299], 0.00001118, 1e-7);
  // Fraction 0 ends in an exact zero, the sixth weight.
  const float zero = 0;
  float w[6];
  LanczosWeights(&zero, 1, w);
  EXPECT_EQ(w[5], 0.0f);
  EXPECT_EQ(w[0], 0.0f);
}

// Many-tap sums become samples with 0.5000001 (16s: halves away from zero),
// saturated to the type; 32f keeps them.
TEST(TapWeights, SumsToSamples) {
  struct Case8 {
    double sum;
    uint8_t out;
  };
  for (const Case8& k : {Case8{-3.2, 0}, Case8{255.4, 255}, Case8{255.6, 255}, Case8{0.49999995, 1},
                         Case8{0.4999998, 0}, Case8{1e300, 255}, Case8{-1e300, 0}}) {
    EXPECT_EQ(TapResult<uint8_t>(k.sum), k.out) << k.sum;
  }
  struct Case16s {
    double sum;
    int16_t out;
  };
  for (const Case16s& k :
       {Case16s{2.5, 3}, Case16s{-2.5, -3}, Case16s{-0.4, 0}, Case16s{40000.2, 32767},
        Case16s{-40000, -32768}, Case16s{-32768.4, -32768}}) {
    EXPECT_EQ(TapResult<int16_t>(k.sum), k.out) << k.sum;
  }
  EXPECT_EQ(TapResult<uint16_t>(65535.6), 65535);
  EXPECT_EQ(TapResult<uint16_t>(-0.7), 0);
  EXPECT_EQ(TapResult<uint16_t>(1.5), 2);
  EXPECT_EQ(TapResult<float>(-15.9375), -15.9375f);
  EXPECT_EQ(TapResult<uint8_t>(std::nan("")), 0);
}

// A window of 3 x 2 pixels at (2, 2) in a 7 x 6 destination, every outside
// weight nonzero: the strips and corners take the edge pixels as the flags
// say, each corner once; nothing else changes, byte 3 included.
TEST(EdgePasses, WeightsStripsAndCornersWrittenOnce) {
  for (int pixel : {4, 3}) {
    for (bool blend : {true, false}) {
      const int step = 7 * pixel + 2;
      const auto before = RandomBytes(static_cast<size_t>(step) * 6, 40 + pixel);
      std::vector<uint8_t> dst = before;
      uint8_t* window = dst.data() + 2 * step + 2 * pixel;
      // mappedX0 1.25 (left 0.75), X1 5.5 (right 0.5), Y0 1.6 (top 0.4), Y1 4.3 (bottom 0.3).
      const EdgePassFn pass = pixel == 4 ? (blend ? EdgeBlend8uAC4 : EdgeFade8uAC4)
                                         : (blend ? EdgeBlend8uC3 : EdgeFade8uC3);
      pass(window, step, 3, 2, 1.25, 5.5, 1.6, 4.3);
      auto at = [&](const std::vector<uint8_t>& img, int x, int y, int c) {
        return img[static_cast<size_t>(y) * step + x * pixel + c];
      };
      auto expect = [&](int x, int y, int qx, int qy, double w, int c) {
        const double p = at(before, x, y, c), q = at(before, qx, qy, c);
        const double v = blend ? p + (q - p) * w + 0.5000001 : q * w + 0.5000001;
        return static_cast<int>(std::trunc(std::clamp(v, 0.0, 255.0)));
      };
      for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
          const int qx = std::clamp(x, 2, 4), qy = std::clamp(y, 2, 3);
          const double wx = x == 1 ? 0.75 : x == 5 ? 0.5 : 1;
          const double wy = y == 1 ? 0.4 : y == 4 ? 0.3 : 1;
          const bool ring = x >= 1 && x <= 5 && y >= 1 && y <= 4 && (x != qx || y != qy);
          for (int c = 0; c < pixel; ++c) {
            const int want = ring && c < 3 ? expect(x, y, qx, qy, wx * wy, c) : at(before, x, y, c);
            ASSERT_EQ(at(dst, x, y, c), want) << x << "," << y << "," << c << " blend " << blend;
          }
        }
      }
    }
  }
}

// The documented weights: mappedX0 10.25 gives 0.75 on column 10; an edge at
// 100.0 or 0.9999999999 past a whole number gives nothing; fade of 255 and
// blend of 0 towards 255 at 0.5 give 128.
TEST(EdgePasses, DocumentedWeights) {
  // One row of 102 pixels (3 bytes), the window columns 11 .. 99, rows 1 .. 1.
  const int step = 102 * 3;
  std::vector<uint8_t> img(static_cast<size_t>(step) * 3, 0);
  for (int x = 11; x < 100; ++x) img[step + 3 * x] = 255;
  std::vector<uint8_t> blended = img;
  EdgeBlend8uC3(blended.data() + step + 33, step, 89, 1, 10.25, 100.0, 1.0, 2.9999999999);
  EXPECT_EQ(blended[step + 30], 191);    // trunc(0 + 255 x 0.75 + 0.5000001)
  EXPECT_EQ(blended[step + 300], 0);     // column 100 untouched
  EXPECT_EQ(blended[2 * step + 33], 0);  // no bottom strip
  EXPECT_EQ(blended[33], 0);             // no top strip
  std::vector<uint8_t> faded = img;
  EdgeFade8uC3(faded.data() + step + 33, step, 89, 1, 10.5, 99.5, 1.0, 2.0);
  EXPECT_EQ(faded[step + 30], 128);
  EXPECT_EQ(faded[step + 300], 128);
  blended = img;
  EdgeBlend8uC3(blended.data() + step + 33, step, 89, 1, 10.5, 100.0, 1.0, 2.0);
  EXPECT_EQ(blended[step + 30], 128);
}

}  // namespace
}  // namespace cv::imaging
