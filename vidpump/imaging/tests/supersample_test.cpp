// Super-sampling (method 8): against a direct area-coverage oracle in double
// for every sample type and layout, the general and whole-number drivers on
// whole steps, the drivers' documented cases, the block kernels, and the
// faults: work buffer too small, the snapped first column, 64-bit block sums,
// saturation, the caller's plane pointers. Work areas have exactly the size
// the drivers say they use, so an overrun is caught under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/resize_core.h"
#include "vidpump/imaging/supersample.h"
#include "vidpump/imaging/tests/imaging_test_util.h"

namespace cv::imaging {
namespace {

template <class T>
constexpr int32_t kType = std::is_same_v<T, uint8_t>    ? kData8u
                          : std::is_same_v<T, uint16_t> ? kData16u
                          : std::is_same_v<T, float>    ? kData32f
                                                        : kData16s;

struct Layout {
  const char* name;
  int32_t channelCode, pixelStride;
  bool planar;
  int Planes() const { return planar ? (channelCode == kChannels4 ? 4 : 3) : 1; }
  int Stride() const { return planar ? 1 : pixelStride; }
  int Written() const { return planar ? 1 : (channelCode == kChannels1 ? 1 : channelCode); }
};
constexpr Layout kLayouts[] = {
    {"C1", kChannels1, 1, false},     {"C3", kChannels3, 3, false},
    {"AC4", kChannels3, 4, false},    {"C4", kChannels4, 4, false},
    {"Planar3", kChannels3, 1, true}, {"Planar4", kChannels4, 1, true},
};

// An image of one layout; every plane exactly h rows of w x stride samples.
template <class T>
struct Image {
  Image(const Layout& l, int w_, int h_)
      : layout(l),
        w(w_),
        h(h_),
        step(w_ * l.Stride()),
        planes(l.Planes(), std::vector<T>(static_cast<size_t>(w_) * h_ * l.Stride())) {
    for (auto& p : planes) pointers.push_back(p.data());
  }
  T& At(int x, int y, int c) {
    return layout.planar ? planes[c][static_cast<size_t>(y) * step + x]
                         : planes[0][static_cast<size_t>(y) * step + x * layout.Stride() + c];
  }
  void* Ptr() { return layout.planar ? static_cast<void*>(pointers.data()) : planes[0].data(); }
  int32_t StepBytes() const { return step * static_cast<int32_t>(sizeof(T)); }
  int Samples() const { return layout.planar ? layout.Planes() : layout.Written(); }

  Layout layout;
  int w, h, step;
  std::vector<std::vector<T>> planes;
  std::vector<void*> pointers;
};

struct Geometry {
  int srcW, srcH;
  double xF, yF, xS, yS;
  ImageRect dstRoi;
};

ResizeSetup WindowOf(const Geometry& g) {
  const uint8_t byte = 0;
  ResizeSetup s{};
  EXPECT_EQ(CheckResizeArgs(&byte, {g.srcW, g.srcH}, {0, 0, g.srcW, g.srcH}, &byte, g.dstRoi, g.xF,
                            g.yF, g.xS, g.yS, kInterpolationSuperSample, &byte, &s),
            kStatusOk);
  return s;
}

// Work area of exactly the bytes the drivers use (vector storage is 16-aligned).
std::vector<uint8_t> WorkFor(const ResizeSetup& s, int srcW, int srcH, int32_t type,
                             int cellsPerPixel) {
  const SuperSamplePlan plan = PlanSuperSample(srcW, srcH, s.dstX0, s.dstY0, s.dstWidth,
                                               s.dstHeight, s.xStep, s.yStep, s.xOrigin, s.yOrigin);
  EXPECT_TRUE(plan.valid);
  return std::vector<uint8_t>(
      static_cast<size_t>(SuperSampleWorkBytes(plan, s.yStep, type, cellsPerPixel)));
}

template <class T>
ImageStatus RunCore(Image<T>& src, Image<T>& dst, const ResizeSetup& s) {
  const Layout& l = src.layout;
  std::vector<uint8_t> work = WorkFor(s, src.w, src.h, kType<T>, l.planar ? 1 : l.pixelStride);
  return ResizeCore(kGenericRowFunctions, src.Ptr(), src.w, src.h, src.StepBytes(), dst.Ptr(),
                    dst.StepBytes(), s.dstX0, s.dstY0, s.dstWidth, s.dstHeight, s.xStep, s.yStep,
                    s.xOrigin, s.yOrigin, s.area, kInterpolationSuperSample, work.data(),
                    l.pixelStride, l.channelCode, kType<T>, l.planar ? 1 : 0);
}

// Area coverage in double: source pixel (x, y), clamped to the image, weighs
// the overlap of its cell with the destination pixel's footprint.
template <class T>
double Oracle(Image<T>& src, const ResizeSetup& s, int c, int d, int e) {
  auto overlaps = [](double a0, double step, int size) {
    std::vector<std::pair<int, double>> out;
    const double a1 = a0 + step;
    for (int i = static_cast<int>(std::floor(a0)); i < a1; ++i) {
      const double w = std::min<double>(i + 1, a1) - std::max<double>(i, a0);
      if (w > 1e-9) out.emplace_back(std::clamp(i, 0, size - 1), w);
    }
    return out;
  };
  double sum = 0;
  for (auto [y, wy] : overlaps(e * s.yStep + s.yOrigin, s.yStep, src.h)) {
    for (auto [x, wx] : overlaps(d * s.xStep + s.xOrigin, s.xStep, src.w)) {
      sum += wx * wy * static_cast<double>(src.At(x, y, c));
    }
  }
  return sum * s.area;
}

template <class T>
void Randomize(Image<T>& img, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& p : img.planes) {
    for (auto& v : p) {
      if constexpr (std::is_same_v<T, float>) {
        v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 0.5f;
      } else {
        v = static_cast<T>(rng());
      }
    }
  }
}

template <class T>
class SuperSampleTyped : public ::testing::Test {};
using SampleTypes = ::testing::Types<uint8_t, uint16_t, float, int16_t>;
TYPED_TEST_SUITE(SuperSampleTyped, SampleTypes);

// General (fractional steps, shifted grids) and whole-number (steps 2, 3, 4
// on pixel edges) windows, with missing rows and columns at every side.
const Geometry kGeometries[] = {
    {23, 17, 0.4, 0.3, 0, 0, {0, 0, 10, 6}},
    {23, 17, 1 / 1.5, 1 / 2.5, 0.3, -0.4, {0, 0, 16, 8}},
    {31, 19, 0.25, 0.5, 0.25, 0.5, {0, 0, 9, 11}},  // whole steps, shifted by one source pixel
    {31, 19, 1 / 3.0, 0.25, 0, 0, {1, 0, 10, 5}},   // whole steps
    {9, 7, 0.3, 0.45, 1.7, 0.9, {0, 0, 12, 9}},
    {1, 1, 0.5, 0.5, 0, 0, {0, 0, 1, 1}},
    {5, 40, 0.2, 0.123, 0.6, 0.1, {0, 0, 3, 6}},
};

TYPED_TEST(SuperSampleTyped, MatchesTheAreaCoverageOracleInEveryLayout) {
  using T = TypeParam;
  for (const Layout& l : kLayouts) {
    for (const Geometry& g : kGeometries) {
      const ResizeSetup s = WindowOf(g);
      Image<T> src(l, g.srcW, g.srcH);
      Randomize(src, 7);
      const int dw = g.dstRoi.x + g.dstRoi.width, dh = g.dstRoi.y + g.dstRoi.height;
      Image<T> dst(l, dw, dh);
      Randomize(dst, 8);
      const Image<T> before = dst;
      ASSERT_EQ(RunCore(src, dst, s), kStatusOk);
      for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
          for (int c = 0; c < l.Stride() * (l.planar ? l.Planes() : 1); ++c) {
            const bool inside = x >= s.dstX0 && x < s.dstX0 + s.dstWidth && y >= s.dstY0 &&
                                y < s.dstY0 + s.dstHeight && c < src.Samples();
            const T got = dst.At(x, y, c);
            if (!inside) {
              ASSERT_EQ(std::memcmp(&got, &const_cast<Image<T>&>(before).At(x, y, c), sizeof(T)), 0)
                  << l.name << " written outside the window at " << x << "," << y << "," << c;
              continue;
            }
            const double want = Oracle(src, s, c, x, y);
            const double tolerance = std::is_same_v<T, float> ? 1e-3 * (1 + std::fabs(want)) : 1.0;
            ASSERT_NEAR(static_cast<double>(got), want, tolerance)
                << l.name << " " << g.srcW << "x" << g.srcH << " f " << g.xF << "," << g.yF
                << " at " << x << "," << y << "," << c;
          }
        }
      }
    }
  }
}

// On whole steps the whole-number drivers give the general drivers' result.
TYPED_TEST(SuperSampleTyped, WholeNumberDriversAgreeWithGeneralOnes) {
  using T = TypeParam;
  struct Case {
    int samples, stride, bw, bh, top, bottom, left, right, dstW, dstH;
  };
  for (const Case& k : {Case{1, 1, 2, 2, 0, 0, 0, 0, 7, 5}, Case{3, 4, 3, 2, 1, 1, 2, 1, 5, 4},
                        Case{4, 4, 4, 4, 0, 0, 0, 0, 3, 3}, Case{3, 3, 2, 3, 2, 0, 0, 1, 6, 2},
                        Case{1, 1, 16, 8, 0, 0, 0, 0, 2, 2}, Case{1, 1, 5, 3, 1, 1, 0, 0, 2, 1}}) {
    const int extW = k.dstW * k.bw, span = extW - k.left - k.right;
    const int rows = k.dstH * k.bh - k.top - k.bottom;
    std::vector<T> src(static_cast<size_t>(span) * k.stride * rows);
    std::mt19937 rng(3);
    for (auto& v : src) v = static_cast<T>(std::is_same_v<T, float> ? rng() % 512 : rng());
    std::vector<T> general(static_cast<size_t>(k.dstW) * k.stride * k.dstH, T(1));
    std::vector<T> whole = general;
    std::vector<uint32_t> work(static_cast<size_t>(extW) * k.stride);
    SuperSampleArgs a{src.data(),
                      general.data(),
                      static_cast<int32_t>(span * k.stride * sizeof(T)),
                      static_cast<int32_t>(k.dstW * k.stride * sizeof(T)),
                      span,
                      k.dstW,
                      k.dstH,
                      k.top,
                      k.bottom,
                      k.left,
                      k.right,
                      rows,
                      0,
                      0,
                      double(k.bw),
                      double(k.bh),
                      1.0 / (k.bw * k.bh),
                      k.samples,
                      k.stride,
                      work.data()};
    SuperSampleGeneral<T>(a);
    a.dst = whole.data();
    SuperSampleInt<T>(a);
    for (size_t i = 0; i < whole.size(); ++i) {
      if constexpr (std::is_same_v<T, float>) {
        ASSERT_NEAR(whole[i], general[i], 1e-3) << i;
      } else {
        ASSERT_EQ(whole[i], general[i]) << "bw " << k.bw << " bh " << k.bh << " at " << i;
      }
    }
  }
}

// One-channel driver call on a small source; returns the destination.
template <class T>
std::vector<T> Drive(bool whole, const std::vector<T>& src, int span, int rows, int dstW, int dstH,
                     double xStep, double yStep, double area, double colCover = 0,
                     double rowCover = 0, int top = 0, int bottom = 0, int left = 0,
                     int right = 0) {
  std::vector<T> dst(static_cast<size_t>(dstW) * dstH);
  std::vector<uint32_t> work(static_cast<size_t>(left + span + right));
  const SuperSampleArgs a{src.data(),
                          dst.data(),
                          static_cast<int32_t>(span * sizeof(T)),
                          static_cast<int32_t>(dstW * sizeof(T)),
                          span,
                          dstW,
                          dstH,
                          top,
                          bottom,
                          left,
                          right,
                          rows,
                          colCover,
                          rowCover,
                          xStep,
                          yStep,
                          area,
                          1,
                          1,
                          work.data()};
  if (whole) {
    SuperSampleInt<T>(a);
  } else {
    SuperSampleGeneral<T>(a);
  }
  return dst;
}

TEST(SuperSample, GeneralDriverCases) {
  // Steps 1.5 over rows of 10, 20, 30: (10 + 0.5 x 20) x 1.5 x 4/9 -> 13; 27.
  const std::vector<uint8_t> rows3 = {10, 20, 30, 10, 20, 30, 10, 20, 30};
  EXPECT_EQ(Drive<uint8_t>(false, rows3, 3, 3, 2, 2, 1.5, 1.5, 4.0 / 9),
            (std::vector<uint8_t>{13, 27, 13, 27}));
  // First column cover 0.25 at step 2.5 on a ramp of powers of two per
  // column: the weights are read back from the sums.
  std::vector<float> ramp(9);
  for (int i = 0; i < 9; ++i) ramp[i] = static_cast<float>(1 << (2 * i));
  const auto got = Drive<float>(false, ramp, 9, 1, 3, 1, 2.5, 1.5, 1.0, 0.25, 0);
  auto weights = [&](std::initializer_list<std::pair<int, double>> w) {
    double s = 0;
    for (auto [i, v] : w) s += v * ramp[i];
    return static_cast<float>(s * 1.5);  // one row taken whole and half of it again (step 1.5)
  };
  EXPECT_FLOAT_EQ(got[0], weights({{0, .25}, {1, 1}, {2, 1}, {3, .25}}));
  EXPECT_FLOAT_EQ(got[1], weights({{3, .75}, {4, 1}, {5, .75}}));
  EXPECT_FLOAT_EQ(got[2], weights({{5, .25}, {6, 1}, {7, 1}, {8, .25}}));
  // 16s rounds half away from zero; float takes no offset.
  // (sums of 2.25 x -8 and 2.25 x 8, times 0.25: -4.5 and 4.5)
  EXPECT_EQ(Drive<int16_t>(false, {-8, -8, -8, -8}, 2, 2, 1, 1, 1.5, 1.5, 0.25)[0], -5);
  EXPECT_EQ(Drive<int16_t>(false, {8, 8, 8, 8}, 2, 2, 1, 1, 1.5, 1.5, 0.25)[0], 5);
  EXPECT_EQ(Drive<int16_t>(false, {0, 0, 0, 0}, 2, 2, 1, 1, 1.5, 1.5, 0.25)[0], 0);
  EXPECT_FLOAT_EQ(Drive<float>(false, {1, 1, 1, 1}, 2, 2, 1, 1, 1.5, 1.5, 0.1)[0], 0.225f);
  // topMissing 1, cover 0.5, step 2: row 0 = 0.5 row0 + row0 + 0.5 row1;
  // row 1 starts with 0.5 row1.
  // (20 + 40 + 40 and 40 + 120 + 0, each column doubled by rightMissing, x 0.25)
  EXPECT_EQ(Drive<uint8_t>(false, {40, 80, 120, 0}, 1, 4, 1, 2, 2, 2, 0.25, 0, 0.5, 1, 0, 0, 1),
            (std::vector<uint8_t>{50, 80}));
  // A one-row destination over a one-row source, both rows missing.
  EXPECT_EQ(Drive<uint8_t>(false, {100}, 1, 1, 1, 1, 2.5, 2.5, 1 / 6.25, 0, 0.75, 1, 1, 0, 2)[0],
            100);
  // leftMissing 2: column 0 sees two copies of the first span column.
  EXPECT_EQ(Drive<uint8_t>(false, {90, 0, 0, 0}, 4, 1, 2, 1, 3, 1.5, 1 / 4.5, 0, 0, 0, 1, 2),
            (std::vector<uint8_t>{90, 0}));
}

TEST(SuperSample, WholeNumberDriverCases) {
  EXPECT_EQ(Drive<uint8_t>(true, {1, 2, 3, 4}, 2, 2, 1, 1, 2, 2, 0.25)[0], 3);
  EXPECT_EQ(Drive<uint8_t>(true, {1, 1, 1, 2}, 2, 2, 1, 1, 2, 2, 0.25)[0], 1);
  EXPECT_EQ(Drive<int16_t>(true, {-1, -2, -3, -4}, 2, 2, 1, 1, 2, 2, 0.25)[0], -3);
  EXPECT_EQ(Drive<int16_t>(true, {1, 2, 3, 4}, 2, 2, 1, 1, 2, 2, 0.25)[0], 3);
  EXPECT_EQ(Drive<int16_t>(true, {0, 0, 0, 0}, 2, 2, 1, 1, 2, 2, 0.25)[0], 0);
  EXPECT_EQ(Drive<uint16_t>(true, {65535, 65535, 65535, 65535}, 2, 2, 1, 1, 2, 2, 0.25)[0], 65535);
  EXPECT_FLOAT_EQ(Drive<float>(true, {1, 2, 3, 4}, 2, 2, 1, 1, 2, 2, 0.1)[0], 1.0f);
  // bh 3, topMissing 1: row 0 twice and row 1; bottomMissing 1 on the last block.
  EXPECT_EQ(Drive<uint8_t>(true, {30, 60, 90, 120}, 1, 4, 1, 2, 1, 3, 1 / 3.0, 0, 0, 1, 1),
            (std::vector<uint8_t>{40, 110}));
  // One row, bh 3, both missing: row 0 three times.
  EXPECT_EQ(Drive<uint8_t>(true, {77}, 1, 1, 1, 1, 1, 3, 1 / 3.0, 0, 0, 1, 1)[0], 77);
  // bw 2, leftMissing 1 and rightMissing 1: edge columns doubled.
  EXPECT_EQ(Drive<uint8_t>(true, {10, 20, 40, 80}, 4, 1, 3, 1, 2, 1, 0.5, 0, 0, 0, 0, 1, 1),
            (std::vector<uint8_t>{10, 30, 80}));
}

// Driver arguments for a packed 8-bit source of span x rows pixels and a
// destination of dstW x dstH, both at the given pixel stride, with the
// missing rows and columns {top, bottom, left, right}; covers 0, destination
// and work area left for RunDriver.
SuperSampleArgs PackedArgs(const uint8_t* src, int span, int rows, int samples, int stride,
                           int dstW, int dstH, std::array<int, 4> missing, double xStep,
                           double yStep, double area) {
  SuperSampleArgs a{};
  a.src = src;
  a.srcStep = span * stride;
  a.dstStep = dstW * stride;
  a.srcSpanWidth = span;
  a.dstW = dstW;
  a.dstH = dstH;
  a.topMissing = missing[0];
  a.bottomMissing = missing[1];
  a.leftMissing = missing[2];
  a.rightMissing = missing[3];
  a.srcRows = rows;
  a.xStep = xStep;
  a.yStep = yStep;
  a.area = area;
  a.samples = samples;
  a.pixelStride = stride;
  return a;
}

// The destination a driver leaves on a copy of before, with a work area of
// exactly workBytes.
std::vector<uint8_t> RunDriver(SuperSampleDriverFn driver, SuperSampleArgs a,
                               const std::vector<uint8_t>& before, size_t workBytes) {
  std::vector<uint8_t> dst = before;
  std::vector<uint32_t> work(workBytes / 4);
  a.dst = dst.data();
  a.work = work.data();
  driver(a);
  return dst;
}

// Every dispatch variant's 8-bit driver (a member of its row function table)
// gives the reference driver's destination bytes.
void ExpectEveryVariantMatches(SuperSampleDriverFn reference,
                               SuperSampleDriverFn RowFunctionTable::*member,
                               const SuperSampleArgs& a, const std::vector<uint8_t>& before,
                               size_t workBytes, const std::string& what) {
  const std::vector<uint8_t> want = RunDriver(reference, a, before, workBytes);
  ASSERT_NE(want, before) << what;
  for (int v = 0; v < kCpuVariantCount; ++v) {
    if (!testing::VariantRunsHere(v)) continue;
    EXPECT_EQ(RunDriver(testing::RowFunctionsOfVariant(v).*member, a, before, workBytes), want)
        << "variant " << v << ": " << what;
  }
}

// The 8-bit whole-number driver of every dispatch variant against the
// reference driver, over the layouts and block sizes of the core (2 x 2 read
// straight from the rows, other blocks through the cells, blocks past 15-bit
// sums and an area that is no power of two), with missing rows and columns at
// every side. Source, destination and work area have exactly the size the
// call may touch, so that an overread shows under AddressSanitizer; every
// destination byte, the untouched fourth byte of AC4 pixels included, must
// match.
TEST(SuperSample, WholeNumber8uDriverOfEveryVariantMatchesTheReference) {
  struct Case {
    int samples, stride, bw, bh, top, bottom, left, right, dstW, dstH;
    double area;  // 0: 1 / (bw x bh)
  };
  const Case cases[] = {
      {4, 4, 2, 2, 0, 0, 0, 0, 37, 5, 0},       {3, 4, 2, 2, 0, 0, 0, 0, 37, 5, 0},
      {3, 3, 2, 2, 0, 0, 0, 0, 37, 5, 0},       {1, 1, 2, 2, 0, 0, 0, 0, 53, 3, 0},
      {3, 3, 2, 2, 1, 1, 0, 1, 21, 4, 0},       {3, 4, 2, 2, 0, 1, 1, 0, 19, 4, 0},
      {1, 1, 2, 2, 1, 0, 0, 1, 33, 2, 0},       {4, 4, 2, 2, 0, 0, 0, 1, 9, 2, 0},
      {3, 3, 3, 3, 0, 0, 0, 0, 23, 3, 0},       {3, 4, 4, 2, 2, 0, 1, 2, 11, 3, 0},
      {1, 1, 5, 3, 0, 1, 0, 0, 19, 3, 0},       {4, 4, 1, 3, 0, 0, 0, 0, 17, 2, 0},
      {3, 3, 2, 2, 0, 0, 0, 0, 4, 1, 0},        {3, 3, 2, 2, 0, 0, 0, 0, 5, 1, 0},
      {4, 4, 16, 16, 0, 0, 0, 0, 3, 2, 0},      {3, 3, 2, 2, 0, 0, 0, 0, 40, 3, 0.2499999},
      {1, 1, 3, 2, 0, 0, 0, 0, 41, 2, 1 / 6.0},
  };
  for (const Case& k : cases) {
    const int extW = k.dstW * k.bw, span = extW - k.left - k.right;
    const int rows = k.dstH * k.bh - k.top - k.bottom;
    const std::vector<uint8_t> src =
        testing::RandomBytes(static_cast<size_t>(span) * k.stride * rows, 21);
    const std::vector<uint8_t> before =
        testing::RandomBytes(static_cast<size_t>(k.dstW) * k.stride * k.dstH, 22);
    SuperSamplePlan plan{};
    plan.leftMissing = k.left;
    plan.rightMissing = k.right;
    plan.srcSpanWidth = span;
    plan.whole = true;
    const size_t workBytes =
        static_cast<size_t>(SuperSampleWorkBytes(plan, k.bh, kData8u, k.stride));
    const SuperSampleArgs a = PackedArgs(src.data(), span, rows, k.samples, k.stride, k.dstW,
                                         k.dstH, {k.top, k.bottom, k.left, k.right}, k.bw, k.bh,
                                         k.area != 0 ? k.area : 1.0 / (k.bw * k.bh));
    ExpectEveryVariantMatches(
        SuperSampleInt<uint8_t>, &RowFunctionTable::superSampleInt8u, a, before, workBytes,
        "samples " + std::to_string(k.samples) + " stride " + std::to_string(k.stride) + " block " +
            std::to_string(k.bw) + "x" + std::to_string(k.bh) + " width " + std::to_string(k.dstW));
  }
}

// The 8-bit general driver of every dispatch variant against the reference
// driver: three- and four-sample pixels at both strides and one sample, steps
// that are not whole numbers (row and column weights whose products with
// bytes are floats, and others), covers at the start, missing rows and
// columns at every side, destinations wider than one strip of runs, and runs
// whose whole columns pass the extended row's end. Source, destination and
// work area have exactly the size the call may touch; every destination
// byte, the untouched fourth byte of AC4 pixels included, must match.
TEST(SuperSample, General8uDriverOfEveryVariantMatchesTheReference) {
  struct Case {
    int samples, stride, dstW, dstH;
    double xStep, yStep, colCover, rowCover;
    int top, bottom, left, right;
    int short_;  // columns the extended row lacks for the last runs
  };
  const Case cases[] = {
      {4, 4, 41, 5, 1.5, 1.5, 0, 0, 0, 0, 0, 0, 0},
      {3, 3, 41, 5, 1.5, 1.5, 0, 0, 0, 0, 0, 0, 0},
      {3, 4, 41, 5, 1.5, 1.5, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 41, 5, 1.5, 1.5, 0, 0, 0, 0, 0, 0, 0},
      {4, 4, 37, 6, 1366.0 / 911, 1.37, 0, 0, 0, 0, 0, 0, 0},
      {3, 3, 37, 6, 1366.0 / 911, 1.37, 0.3, 0.6, 0, 0, 0, 0, 0},
      {3, 4, 29, 4, 2.5, 1.25, 0.25, 0.5, 1, 1, 1, 1, 0},
      {3, 3, 29, 4, 2.5, 3.75, 0.75, 0.25, 2, 0, 0, 2, 0},
      {4, 4, 23, 3, 1.1, 7.3, 0.9, 0.1, 0, 2, 2, 0, 0},
      {1, 1, 53, 3, 1.3, 1.7, 0.5, 0, 1, 1, 3, 2, 0},
      {3, 3, 1100, 2, 1.5, 1.5, 0, 0, 0, 0, 0, 0, 0},
      {4, 4, 1100, 2, 1.75, 2.2, 0.4, 0, 0, 1, 1, 1, 0},
      {3, 4, 1030, 2, 1.2, 1.5, 0, 0, 0, 0, 0, 3, 0},
      {3, 3, 4, 1, 1.5, 2.5, 0, 0.75, 1, 1, 0, 0, 0},
      {3, 3, 17, 3, 2.5, 1.5, 0, 0, 0, 0, 0, 0, 2},
      {4, 4, 17, 3, 3.25, 1.5, 0.5, 0, 0, 0, 0, 1, 3},
      {1, 1, 17, 3, 3.25, 1.5, 0.5, 0, 0, 0, 0, 0, 2},
      {3, 4, 1, 1, 1.5, 1.5, 0, 0, 0, 0, 0, 0, 0},
  };
  // Pixels a walk of count steps takes from a start that covers cover of the
  // first one.
  auto taken = [](double cover, double step, int count) {
    return static_cast<int>(std::ceil((cover > 0 ? 1 - cover : 0) + count * step - 1e-6));
  };
  for (const Case& k : cases) {
    const int extW = taken(k.colCover, k.xStep, k.dstW) - k.short_;
    const int span = extW - k.left - k.right;
    const int rows = taken(k.rowCover, k.yStep, k.dstH) - k.top - k.bottom;
    ASSERT_GT(span, 0);
    ASSERT_GT(rows, 0);
    const std::vector<uint8_t> src =
        testing::RandomBytes(static_cast<size_t>(span) * k.stride * rows, 31);
    const std::vector<uint8_t> before =
        testing::RandomBytes(static_cast<size_t>(k.dstW) * k.stride * k.dstH, 32);
    SuperSampleArgs a =
        PackedArgs(src.data(), span, rows, k.samples, k.stride, k.dstW, k.dstH,
                   {k.top, k.bottom, k.left, k.right}, k.xStep, k.yStep, 1 / (k.xStep * k.yStep));
    a.firstColCover = k.colCover;
    a.firstRowCover = k.rowCover;
    ExpectEveryVariantMatches(SuperSampleGeneral<uint8_t>, &RowFunctionTable::superSampleGeneral8u,
                              a, before, static_cast<size_t>(extW) * k.stride * sizeof(float),
                              "samples " + std::to_string(k.samples) + " stride " +
                                  std::to_string(k.stride) + " steps " + std::to_string(k.xStep) +
                                  " x " + std::to_string(k.yStep) + " width " +
                                  std::to_string(k.dstW));
  }
}

// The kernels' row sums against the reference's arithmetic, cell = float(cell
// + w x sample) in double, over lengths around the vector widths (exact-size
// rows) and weights of both kinds: the float form must give the same bits for
// every weight the driver hands it.
TEST(SuperSample, General8uKernelsAddRowsAsTheReference) {
  std::vector<const SuperSampleKernels8u*> sets = {&sse2::kSuperSampleKernels8u};
  if (CpuHasAvx2()) sets.push_back(&avx2::kSuperSampleKernels8u);
  const double weights[] = {
      1,   0.5,     0.25,   0.75,     0.9375, 1 - 1.0 / 65536, 1 + 1.0 / 65536,
      0.3, 1 / 3.0, 2.5e-7, 0.9999999};
  std::mt19937 rng(7);
  for (const double w : weights) {
    for (const ptrdiff_t n : {1, 3, 4, 5, 15, 16, 17, 33, 100}) {
      const std::vector<uint8_t> src = testing::RandomBytes(static_cast<size_t>(n), 40 + n);
      std::vector<float> cells(static_cast<size_t>(n));
      for (auto& c : cells) c = static_cast<float>(rng() % 200000) / 64.0f;
      for (const bool start : {false, true}) {
        std::vector<float> want = cells;
        for (ptrdiff_t i = 0; i < n; ++i) {
          const double before = start ? 0.0 : static_cast<double>(cells[i]);
          want[i] = static_cast<float>(before + w * static_cast<double>(src[i]));
        }
        for (const SuperSampleKernels8u* k : sets) {
          std::vector<float> got = cells;
          k->addRow(src.data(), got.data(), n, w, start);
          EXPECT_EQ(got, want) << "w " << w << " n " << n << " start " << start;
          if (!SuperSampleProductsAreFloats(w)) continue;
          got = cells;
          k->addRowFloat(src.data(), got.data(), n, static_cast<float>(w), start);
          EXPECT_EQ(got, want) << "float form, w " << w << " n " << n << " start " << start;
        }
      }
    }
  }
  EXPECT_TRUE(SuperSampleProductsAreFloats(1));
  EXPECT_TRUE(SuperSampleProductsAreFloats(0.5));
  EXPECT_TRUE(SuperSampleProductsAreFloats(1 - 1.0 / 65536));   // 16 significant bits
  EXPECT_FALSE(SuperSampleProductsAreFloats(1 + 1.0 / 65536));  // 17
  EXPECT_FALSE(SuperSampleProductsAreFloats(0.3));
  EXPECT_FALSE(SuperSampleProductsAreFloats(1e-300));
}

TEST(SuperSample, EdgeExtension) {
  std::vector<uint32_t> row = {1, 2, 3, 0, 0, 0};
  SuperSampleExtendRowC1(row.data(), 3, 2, 1);
  EXPECT_EQ(row, (std::vector<uint32_t>{1, 1, 1, 2, 3, 3}));
  std::vector<uint32_t> same = {1, 2, 3};
  SuperSampleExtendRowC1(same.data(), 3, 0, 0);
  EXPECT_EQ(same, (std::vector<uint32_t>{1, 2, 3}));
  // Stride 4: the fourth cell of moved and filled pixels stays.
  std::vector<uint32_t> c3 = {1, 2, 3, 9, 4, 5, 6, 9, 0, 0, 0, 9, 0, 0, 0, 9};
  SuperSampleExtendRowC3(c3.data(), 2, 1, 1, 4);
  EXPECT_EQ(c3, (std::vector<uint32_t>{1, 2, 3, 9, 1, 2, 3, 9, 4, 5, 6, 9, 4, 5, 6, 9}));
}

TEST(SuperSample, BlockKernels) {
  EXPECT_EQ(SuperSampleBlockClass[2], 0);
  EXPECT_EQ(SuperSampleBlockClass[16], 3);
  EXPECT_EQ(SuperSampleBlockClass[3], -1);
  std::vector<float> work(8);
  // bw 4, bh 2 on rows 1..8 and 9..16, area 0.125: 6.5 and 10.5.
  std::vector<float> src(16);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<float>(i + 1);
  float out[2] = {};
  SuperSampleBlockTable[4 * 1 + 0](src.data(), out, 32, 8, 8, 1, 0.125, work.data());
  EXPECT_FLOAT_EQ(out[0], 6.5f);
  EXPECT_FLOAT_EQ(out[1], 10.5f);
  // bw 2, bh 4 on four rows of 1..4, area 0.125; a span one wider than
  // dstW x bw writes dstW pixels.
  std::vector<float> rows(20);
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 5; ++i) rows[r * 5 + i] = static_cast<float>(i + 1);
  }
  float out2[3] = {0, 0, -7};
  SuperSampleBlockTable[0 + 1](rows.data(), out2, 20, 12, 5, 1, 0.125, work.data());
  EXPECT_FLOAT_EQ(out2[0], 1.5f);
  EXPECT_FLOAT_EQ(out2[1], 3.5f);
  EXPECT_EQ(out2[2], -7.0f);
}

// --- Faults ---

// A narrow source rectangle makes the footprint wider than the buffer sized
// from it: -6, and nothing written.
TEST(SuperSample, WorkBufferTooSmallIsRefusedBeforeWriting) {
  for (int bpp : {3, 4}) {
    std::vector<uint8_t> src(static_cast<size_t>(1000) * 1000 * bpp, 200);
    const ImageRect roi{150, 150, 1, 1}, dstRoi{0, 0, 10, 10};
    int32_t size = 0;
    ASSERT_EQ(GetResizeBufferSize(roi, dstRoi, bpp, 8, &size), kStatusOk);
    EXPECT_EQ(size, 8 * bpp * 16 + 16);
    std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xA5);
    std::vector<uint8_t> dst(static_cast<size_t>(10) * 10 * bpp, 7);
    const auto resize = bpp == 4 ? Resize8uAC4 : Resize8uC3;
    EXPECT_EQ(resize(src.data(), {1000, 1000}, 1000 * bpp, roi, dst.data(), 10 * bpp, dstRoi, 0.01,
                     0.01, 0, 0, 8, buffer.data()),
              kStatusSizeError);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 7; }));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0xA5; }));
  }
}

// Whole-image calls without shifts fit the buffer GetResizeBufferSize gives,
// for sizes on and off multiples of 16 and steps up to twice the width.
TEST(SuperSample, WholeImageCallsFitTheBuffer) {
  for (int bpp : {3, 4}) {
    for (int w : {1, 5, 16, 31, 32, 48, 100}) {
      for (double f : {0.9, 0.5, 1 / 3.0, 0.26, 0.55 / w}) {
        if (w * f < 0.5) continue;  // an empty window
        const int dw = static_cast<int>(std::floor(w * f + 0.5));
        const ImageRect roi{0, 0, w, 4}, dstRoi{0, 0, dw, 2};
        testing::WorkBuffer buf(roi, dstRoi, bpp, 8);
        std::vector<uint8_t> src(static_cast<size_t>(w) * 4 * bpp, 50);
        std::vector<uint8_t> dst(static_cast<size_t>(dw) * 2 * bpp, 0);
        ASSERT_EQ(
            (bpp == 4 ? Resize8uAC4 : Resize8uC3)(src.data(), {w, 4}, w * bpp, roi, dst.data(),
                                                  dw * bpp, dstRoi, f, 0.5, 0, 0, 8, buf.start),
            kStatusOk)
            << w << " " << f;
        for (size_t i = 0; i < dst.size(); ++i) {
          if (bpp == 3 || i % 4 != 3) {
            ASSERT_EQ(dst[i], 50) << w << " " << f << " at " << i;
          }
        }
      }
    }
  }
}

// The first column and row of a start within 1e-10 below an integer, of
// either sign, is that integer.
TEST(SuperSample, FirstColumnSnapsUpForBothSigns) {
  struct Case {
    double origin;
    int col0, leftMissing;
    bool whole;
  };
  for (const Case& k :
       {Case{-1.0, -1, 1, true}, Case{-1 - 5e-11, -1, 1, true}, Case{2 - 5e-11, 2, 0, true},
        Case{2.0, 2, 0, true}, Case{-0.25, -1, 1, false}, Case{0.75, 0, 0, false}}) {
    const SuperSamplePlan p = PlanSuperSample(40, 40, 0, 0, 5, 5, 4, 4, k.origin, k.origin);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.col0, k.col0) << k.origin;
    EXPECT_EQ(p.row0, k.col0) << k.origin;
    EXPECT_EQ(p.leftMissing, k.leftMissing) << k.origin;
    EXPECT_EQ(p.topMissing, k.leftMissing) << k.origin;
    EXPECT_EQ(p.whole, k.whole) << k.origin;
  }
  // Factor 1/4, shift 0.25 on a ramp: the window starts at source column -1,
  // so pixel j averages columns 4j - 1 .. 4j + 2 (column -1 repeats column 0).
  const int w = 32;
  std::vector<uint8_t> src(static_cast<size_t>(w) * 4 * 3);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) src[(y * w + x) * 3 + c] = static_cast<uint8_t>(8 * x);
    }
  }
  const ImageRect roi{0, 0, w, 4}, dstRoi{0, 0, 8, 1};
  testing::WorkBuffer buf(roi, dstRoi, 3, 8);
  std::vector<uint8_t> dst(8 * 3, 0);
  ASSERT_EQ(Resize8uC3(src.data(), {w, 4}, w * 3, roi, dst.data(), 24, dstRoi, 0.25, 0.25, 0.25, 0,
                       8, buf.start),
            kStatusOk);
  EXPECT_EQ(dst[0], 6);  // columns -1, 0, 1, 2: (0 + 0 + 8 + 16) / 4
  for (int j = 1; j < 8; ++j) EXPECT_EQ(dst[j * 3], 32 * j + 4) << j;
}

// Block sums past 32 bits: 8u 8192 x 4096 -> 1 x 1, 16u 1024 x 1024 -> 2 x 2.
TEST(SuperSample, BlockSumsUse64Bits) {
  const Layout c1{"C1", kChannels1, 1, false};
  {
    Image<uint8_t> src(c1, 8192, 4096);
    std::fill(src.planes[0].begin(), src.planes[0].end(), 255);
    Image<uint8_t> dst(c1, 1, 1);
    const ResizeSetup s = WindowOf({8192, 4096, 1 / 8192.0, 1 / 4096.0, 0, 0, {0, 0, 1, 1}});
    ASSERT_EQ(RunCore(src, dst, s), kStatusOk);
    EXPECT_EQ(dst.At(0, 0, 0), 255);
  }
  {
    Image<uint16_t> src(c1, 1024, 1024);
    std::fill(src.planes[0].begin(), src.planes[0].end(), 65535);
    Image<uint16_t> dst(c1, 2, 2);
    const ResizeSetup s = WindowOf({1024, 1024, 1 / 512.0, 1 / 512.0, 0, 0, {0, 0, 2, 2}});
    ASSERT_EQ(RunCore(src, dst, s), kStatusOk);
    EXPECT_EQ(dst.planes[0], (std::vector<uint16_t>(4, 65535)));
  }
  // A column of 131072 16u samples passes 32 bits before the horizontal sum.
  {
    Image<uint16_t> src(c1, 2, 131072);
    std::fill(src.planes[0].begin(), src.planes[0].end(), 65535);
    Image<uint16_t> dst(c1, 1, 1);
    const ResizeSetup s = WindowOf({2, 131072, 0.5, 1 / 131072.0, 0, 0, {0, 0, 1, 1}});
    ASSERT_EQ(RunCore(src, dst, s), kStatusOk);
    EXPECT_EQ(dst.At(0, 0, 0), 65535);
  }
}

// Sums past the sample range saturate instead of wrapping; values in range
// round as before.
TEST(SuperSample, OutOfRangeSumsSaturate) {
  for (bool whole : {false, true}) {
    const double step = whole ? 2 : 1.5;
    EXPECT_EQ(Drive<uint8_t>(whole, {255, 255, 255, 255}, 2, 2, 1, 1, step, step, 0.6)[0], 255);
    EXPECT_EQ(Drive<uint16_t>(whole, {65535, 65535, 65535, 65535}, 2, 2, 1, 1, step, step, 0.6)[0],
              65535);
    EXPECT_EQ(
        Drive<int16_t>(whole, {-32768, -32768, -32768, -32768}, 2, 2, 1, 1, step, step, 0.6)[0],
        -32768);
    EXPECT_EQ(Drive<int16_t>(whole, {32767, 32767, 32767, 32767}, 2, 2, 1, 1, step, step, 0.6)[0],
              32767);
  }
  // In range: trunc(area x s + 0.5) for every 8u block sum of a 2 x 2 block.
  for (int v = 0; v < 256; ++v) {
    const uint8_t a = static_cast<uint8_t>(v), b = static_cast<uint8_t>(v / 2);
    EXPECT_EQ(Drive<uint8_t>(true, {a, a, b, a}, 2, 2, 1, 1, 2, 2, 0.25)[0],
              static_cast<int>(std::trunc((3 * v + v / 2) * 0.25 + 0.5)));
  }
}

// A planar call leaves the caller's array of plane pointers as it was, even
// when the window starts inside the source.
TEST(SuperSample, PlanarPointersAreNotMoved) {
  const Layout planar{"Planar4", kChannels4, 1, true};
  Image<uint8_t> src(planar, 40, 30);
  Randomize(src, 4);
  Image<uint8_t> dst(planar, 20, 20);
  const ResizeSetup s = WindowOf({40, 30, 0.3, 0.4, -3.1, -2.2, {0, 0, 20, 20}});
  ASSERT_GT(s.xOrigin, 1);
  const std::vector<void*> before = src.pointers;
  ASSERT_EQ(RunCore(src, dst, s), kStatusOk);
  EXPECT_EQ(src.pointers, before);
  const double want = Oracle(src, s, 2, s.dstX0, s.dstY0);
  EXPECT_NEAR(dst.At(s.dstX0, s.dstY0, 2), want, 1.0);
}

}  // namespace
}  // namespace cv::imaging
