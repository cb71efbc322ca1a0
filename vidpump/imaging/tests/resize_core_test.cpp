// The resize core over method x sample type x layout, through the internal
// entry (no public entry reaches 16u, 16s, 32f, one or four samples per pixel
// or planar images). Images and work buffers have exactly the size they need,
// so a read or write past them is caught under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/resize_core.h"
#include "vidpump/imaging/tap_filters.h"
#include "vidpump/imaging/tests/imaging_test_util.h"

namespace cv::imaging {
namespace {

using testing::WorkBuffer;

struct Layout {
  const char* name;
  int32_t channelCode;
  int32_t pixelStride;  // samples per interleaved pixel
  bool planar;
};

constexpr Layout kLayouts[] = {
    {"C1", kChannels1, 1, false},     {"C3", kChannels3, 3, false},
    {"AC4", kChannels3, 4, false},    {"C4", kChannels4, 4, false},
    {"Planar3", kChannels3, 1, true}, {"Planar4", kChannels4, 1, true},
};

int Planes(const Layout& l) { return l.planar ? (l.channelCode == kChannels4 ? 4 : 3) : 1; }
// Samples the resize writes per pixel.
int Channels(const Layout& l) { return l.planar ? Planes(l) : l.channelCode; }

template <class T>
constexpr int32_t kDataType = std::is_same_v<T, uint8_t>    ? kData8u
                              : std::is_same_v<T, uint16_t> ? kData16u
                              : std::is_same_v<T, float>    ? kData32f
                                                            : kData16s;

template <class T>
T RandomSample(std::mt19937& rng) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(static_cast<int>(rng() % 8001) - 4000) * 0.25f;
  } else {
    return static_cast<T>(rng());
  }
}

// An image of one layout: one buffer (interleaved) or one per plane, each
// exactly (h - 1) x step + w x stride samples, so the last row ends the
// allocation. Rows are padded by `pad` samples.
template <class T>
struct Picture {
  Picture(const Layout& layout_, int w_, int h_, int pad)
      : layout(layout_),
        w(w_),
        h(h_),
        stride(layout_.planar ? 1 : layout_.pixelStride),
        step(w_ * stride + pad),
        planes(Planes(layout_), std::vector<T>(static_cast<size_t>(h_ - 1) * step + w_ * stride)) {
    for (auto& p : planes) {
      srcPointers.push_back(p.data());
      dstPointers.push_back(p.data());
    }
  }
  Picture(const Picture& o) : Picture(o.layout, o.w, o.h, o.step - o.w * o.stride) {
    planes = o.planes;
    for (size_t i = 0; i < planes.size(); ++i) srcPointers[i] = dstPointers[i] = planes[i].data();
  }
  Picture& operator=(const Picture&) = delete;

  // Sample c of pixel (x, y); padding and sample 3 of AC4 pixels have c = -1 .. none.
  T& At(int x, int y, int c) {
    return layout.planar ? planes[c][static_cast<size_t>(y) * step + x]
                         : planes[0][static_cast<size_t>(y) * step + x * stride + c];
  }
  T At(int x, int y, int c) const { return const_cast<Picture*>(this)->At(x, y, c); }
  void Randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& p : planes) {
      for (auto& v : p) v = RandomSample<T>(rng);
    }
  }
  const void* Src() const {
    return layout.planar ? static_cast<const void*>(srcPointers.data()) : planes[0].data();
  }
  void* Dst() { return layout.planar ? static_cast<void*>(dstPointers.data()) : planes[0].data(); }
  int32_t StepBytes() const { return step * static_cast<int32_t>(sizeof(T)); }

  Layout layout;
  int w, h, stride, step;
  std::vector<std::vector<T>> planes;
  std::vector<const void*> srcPointers;
  std::vector<void*> dstPointers;
};

struct Geometry {
  int srcW, srcH;
  double xF, yF, xS, yS;
  ImageRect dstRoi;
};

// A destination window as the entries derive it; empty when there is none.
ResizeSetup WindowOf(const Geometry& g, int32_t method) {
  const uint8_t byte = 0;
  ResizeSetup s{};
  if (CheckResizeArgs(&byte, {g.srcW, g.srcH}, {0, 0, g.srcW, g.srcH}, &byte, g.dstRoi, g.xF, g.yF,
                      g.xS, g.yS, method, &byte, &s) != kStatusOk) {
    s.dstWidth = s.dstHeight = 0;
  }
  return s;
}

bool Inside(const ResizeSetup& s, int x, int y) {
  return x >= s.dstX0 && x < s.dstX0 + s.dstWidth && y >= s.dstY0 && y < s.dstY0 + s.dstHeight;
}

// The core on the window the entries derive; the method is the setup's, after
// the small-source substitutions (method only names what was asked for).
template <class T>
ImageStatus RunCore(const RowFunctionTable& table, const Picture<T>& src, Picture<T>& dst,
                    const ResizeSetup& s, int32_t method, int bufferOffset = 3) {
  const Layout& l = src.layout;
  if (s.method != 0) method = s.method;
  WorkBuffer buf({0, 0, src.w, src.h}, {0, 0, s.dstX0 + s.dstWidth, s.dstY0 + s.dstHeight},
                 l.planar ? 1 : l.channelCode, method, bufferOffset);
  return ResizeCore(table, src.Src(), src.w, src.h, src.StepBytes(), dst.Dst(), dst.StepBytes(),
                    s.dstX0, s.dstY0, s.dstWidth, s.dstHeight, s.xStep, s.yStep, s.xOrigin,
                    s.yOrigin, 0, method, buf.start, l.pixelStride, l.channelCode, kDataType<T>,
                    l.planar ? 1 : 0);
}

// Compares every sample of dst with `before`: inside the window the written
// samples must satisfy expect(x, y, c, got); everything else (outside the
// window, padding, sample 3 of AC4 pixels) must be unchanged.
template <class T, class Expect>
void CheckWindow(const Picture<T>& dst, const Picture<T>& before, const ResizeSetup& s,
                 Expect&& expect, const std::string& what) {
  const int written = Channels(dst.layout);
  for (size_t p = 0; p < dst.planes.size(); ++p) {
    for (size_t i = 0; i < dst.planes[p].size(); ++i) {
      const int y = static_cast<int>(i / dst.step);
      const int inRow = static_cast<int>(i % dst.step);
      const int x = inRow / dst.stride;
      const int c = dst.layout.planar ? static_cast<int>(p) : inRow % dst.stride;
      const bool sample = x < dst.w && (dst.layout.planar || c < written);
      if (sample && Inside(s, x, y)) {
        ASSERT_TRUE(expect(x, y, c, dst.planes[p][i]))
            << what << ": got " << +dst.planes[p][i] << " at " << x << "," << y << "," << c;
      } else {
        ASSERT_EQ(std::memcmp(&dst.planes[p][i], &before.planes[p][i], sizeof(T)), 0)
            << what << ": changed outside the window at " << x << "," << y << "," << c;
      }
    }
  }
}

// The exact linear value with clamp-to-edge taps and the core's weights:
// 14-bit weights for the integer types, float fractions for 32f.
template <class T>
long double LinearOracle(const Picture<T>& src, int c, const ResizeSetup& s, int d, int e) {
  auto axis = [](double step, double origin, int i, int size, int& b0, int& b1, long double& w) {
    double v = (i + 0.5) * step - 0.5 + origin;
    v = std::clamp(v, -1.0, size - 1.0);
    const double base = std::floor(v);
    if constexpr (std::is_same_v<T, float>) {
      w = static_cast<float>(v - base);
    } else {
      w = static_cast<uint16_t>((v - base) * 16384 + 1e-7) / 16384.0L;
    }
    b0 = std::clamp(static_cast<int>(base), 0, size - 1);
    b1 = std::clamp(static_cast<int>(base) + 1, 0, size - 1);
  };
  int x0, x1, y0, y1;
  long double fx, fy;
  axis(s.xStep, s.xOrigin, d, src.w, x0, x1, fx);
  axis(s.yStep, s.yOrigin, e, src.h, y0, y1, fy);
  auto row = [&](int y) {
    return static_cast<long double>(src.At(x0, y, c)) * (1 - fx) +
           static_cast<long double>(src.At(x1, y, c)) * fx;
  };
  return row(y0) * (1 - fy) + row(y1) * fy;
}

// Nearest's exact source index for a factor num/den and an integer shift:
// the pixel whose cell (k, k + 1] holds (d + 1/2 - shift) x den / num, so a
// centre exactly on a cell edge takes the left pixel; clamped to the image.
int NearestOracle(int d, int num, int den, int shift, int size) {
  const int64_t n = static_cast<int64_t>(2 * d + 1 - 2 * shift) * den, q = 2 * int64_t{num};
  const int64_t k = n <= 0 ? 0 : (n - 1) / q;
  return static_cast<int>(std::clamp<int64_t>(k, 0, size - 1));
}

const RowFunctionTable* const kTables[] = {&kGenericRowFunctions, &kSimdRowFunctions};

// Every method the core builds.
constexpr int32_t kMethods[] = {
    kInterpolationNearest,      kInterpolationLinear,     kInterpolationCubic,
    kInterpolationCubicBSpline, kInterpolationCatmullRom, kInterpolationCubicB05C03,
    kInterpolationLanczos,
};

template <class T>
class ResizeCoreTyped : public ::testing::Test {};
using SampleTypes = ::testing::Types<uint8_t, uint16_t, float, int16_t>;
TYPED_TEST_SUITE(ResizeCoreTyped, SampleTypes);

// Reductions, enlargements, shifts, one-pixel sources, windows away from the
// destination's origin.
const Geometry kGeometries[] = {
    {23, 17, 0.5, 0.5, 0, 0, {1, 2, 14, 10}},      {23, 17, 1 / 1.5, 1 / 1.5, 0, 0, {0, 0, 16, 12}},
    {13, 9, 2.0, 2.0, 0, 0, {3, 1, 27, 19}},       {19, 14, 1.4, 0.65, 0.3, -0.4, {2, 2, 25, 10}},
    {11, 13, 3.7, 2.9, 5.25, 3.5, {4, 3, 40, 38}}, {1, 1, 4.0, 4.0, 0, 0, {1, 1, 4, 4}},
    {1, 9, 1.5, 0.5, 0, 0, {0, 0, 3, 5}},          {9, 1, 0.5, 3.0, 0.25, 0, {0, 1, 5, 4}},
};

// A source of one value per sample stays that value in the whole window,
// whatever the method, factor and layout; nothing else is written.
TYPED_TEST(ResizeCoreTyped, ConstantStaysConstant) {
  using T = TypeParam;
  auto value = [](int c) {
    return static_cast<T>(std::is_same_v<T, int16_t> ? -9000 + 7001 * c : 40 + 53 * c);
  };
  for (int32_t method : kMethods) {
    for (const Layout& l : kLayouts) {
      for (const Geometry& g : kGeometries) {
        const ResizeSetup s = WindowOf(g, method);
        ASSERT_GT(s.dstWidth, 0);
        Picture<T> src(l, g.srcW, g.srcH, 2);
        src.Randomize(5);  // padding and the unread fourth sample stay random
        for (int y = 0; y < g.srcH; ++y) {
          for (int x = 0; x < g.srcW; ++x) {
            for (int c = 0; c < Channels(l); ++c) src.At(x, y, c) = value(c);
          }
        }
        Picture<T> before(l, g.dstRoi.x + g.dstRoi.width + 1, g.dstRoi.y + g.dstRoi.height, 3);
        before.Randomize(6);
        for (const RowFunctionTable* table : kTables) {
          Picture<T> dst = before;
          ASSERT_EQ(RunCore(*table, src, dst, s, method), kStatusOk);
          CheckWindow(
              dst, before, s,
              [&](int, int, int c, T got) {
                // Many-tap weights add up to 1 up to float rounding.
                return method > kInterpolationLinear && std::is_same_v<T, float>
                           ? std::fabs(got - value(c)) <= 1e-3 * std::fabs(value(c))
                           : got == value(c);
              },
              std::string(l.name) + " method " + std::to_string(method) + " src " +
                  std::to_string(g.srcW) + "x" + std::to_string(g.srcH));
        }
      }
    }
  }
}

// Factor 1 without a shift copies the source bit for bit, border frame
// included, by every method whose weights at fraction 0 pick one tap (the
// B-spline and code 7 soften even then).
TYPED_TEST(ResizeCoreTyped, FactorOneIsTheIdentity) {
  using T = TypeParam;
  for (int32_t method : {kInterpolationNearest, kInterpolationLinear, kInterpolationCubic,
                         kInterpolationCatmullRom, kInterpolationLanczos}) {
    for (const Layout& l : kLayouts) {
      const Geometry g{17, 11, 1, 1, 0, 0, {0, 0, 17, 11}};
      const ResizeSetup s = WindowOf(g, method);
      Picture<T> src(l, g.srcW, g.srcH, 1);
      src.Randomize(7);
      Picture<T> before(l, 17, 11, 2);
      before.Randomize(8);
      for (const RowFunctionTable* table : kTables) {
        Picture<T> dst = before;
        ASSERT_EQ(RunCore(*table, src, dst, s, method), kStatusOk);
        CheckWindow(
            dst, before, s, [&](int x, int y, int c, T got) { return got == src.At(x, y, c); },
            std::string(l.name) + " method " + std::to_string(method));
      }
    }
  }
}

// Each plane of a planar resize, and each sample of an interleaved one, is
// what a one-sample resize of that plane alone gives.
TYPED_TEST(ResizeCoreTyped, EverySampleEqualsTheOneSampleResizeOfItsPlane) {
  using T = TypeParam;
  for (int32_t method : kMethods) {
    for (const Geometry& g : kGeometries) {
      const ResizeSetup s = WindowOf(g, method);
      const int dw = g.dstRoi.x + g.dstRoi.width, dh = g.dstRoi.y + g.dstRoi.height;
      Picture<T> planar(kLayouts[5], g.srcW, g.srcH, 1);  // four planes
      planar.Randomize(9);
      // Each plane alone, resized with one sample per pixel.
      std::vector<Picture<T>> single;
      for (int c = 0; c < 4; ++c) {
        Picture<T> one(kLayouts[0], g.srcW, g.srcH, 1);
        one.planes[0] = planar.planes[c];
        Picture<T> out(kLayouts[0], dw, dh, 0);
        ASSERT_EQ(RunCore(kGenericRowFunctions, one, out, s, method), kStatusOk);
        single.push_back(out);
      }
      for (const Layout& l : kLayouts) {
        if (l.channelCode == kChannels1) continue;
        Picture<T> src(l, g.srcW, g.srcH, 1);
        src.Randomize(10);
        for (int y = 0; y < g.srcH; ++y) {
          for (int x = 0; x < g.srcW; ++x) {
            for (int c = 0; c < Channels(l); ++c) src.At(x, y, c) = planar.At(x, y, c);
          }
        }
        Picture<T> before(l, dw, dh, 2);
        before.Randomize(11);
        for (const RowFunctionTable* table : kTables) {
          Picture<T> dst = before;
          ASSERT_EQ(RunCore(*table, src, dst, s, method), kStatusOk);
          CheckWindow(
              dst, before, s,
              [&](int x, int y, int c, T got) {
                const T want = single[c].At(x, y, 0);
                return std::memcmp(&got, &want, sizeof(T)) == 0;
              },
              std::string(l.name) + " method " + std::to_string(method));
        }
      }
    }
  }
}

// Linear against the exact value with the core's weights: within one for the
// integer types (two roundings), bit for bit for 8u where the fractions
// allow it (factors 2, 1/2 and 1/1.5: 6-bit fractions), a float rounding or
// so for 32f.
TYPED_TEST(ResizeCoreTyped, LinearMatchesTheExactValue) {
  using T = TypeParam;
  for (const Geometry& g : kGeometries) {
    const bool exactFractions =
        g.xS == 0 && g.yS == 0 && g.xF == g.yF && (g.xF == 2.0 || g.xF == 0.5 || g.xF == 1 / 1.5);
    const ResizeSetup s = WindowOf(g, kInterpolationLinear);
    for (const Layout& l : {kLayouts[0], kLayouts[2], kLayouts[3], kLayouts[4]}) {
      Picture<T> src(l, g.srcW, g.srcH, 1);
      src.Randomize(12);
      Picture<T> before(l, g.dstRoi.x + g.dstRoi.width, g.dstRoi.y + g.dstRoi.height, 1);
      before.Randomize(13);
      for (const RowFunctionTable* table : kTables) {
        Picture<T> dst = before;
        ASSERT_EQ(RunCore(*table, src, dst, s, kInterpolationLinear), kStatusOk);
        CheckWindow(
            dst, before, s,
            [&](int x, int y, int c, T got) {
              const long double exact = LinearOracle(src, c, s, x, y);
              if constexpr (std::is_same_v<T, float>) {
                return std::fabs(got - exact) <= 1e-4L * std::max(1.0L, std::fabs(exact));
              } else if (std::is_same_v<T, uint8_t> && exactFractions) {
                return got == static_cast<T>(std::floor(exact + 0.5L));
              } else {
                return std::fabs(got - exact) <= 1.0L;
              }
            },
            std::string(l.name) + " factor " + std::to_string(g.xF));
      }
    }
  }
}

// The weight record of a fraction in double precision: the cubic kernels as
// written, Lanczos from its table with the interpolation, normalised.
std::vector<long double> OracleWeights(int32_t method, float fraction) {
  const long double t = fraction;
  std::vector<long double> w;
  if (method == kInterpolationLanczos) {
    const float* table = LanczosTable();
    long double sum = 0;
    for (int k = 0; k < 6; ++k) {
      const long double m = (-2 - t) + k;
      long double raw = 0;
      if (m > -3 && m < 3) {
        const long double x = std::fabs(m) * 100;
        const int g = static_cast<int>(x);
        raw = table[g] + (static_cast<long double>(table[g + 1]) - table[g]) * (x - g);
      }
      w.push_back(raw);
      sum += raw;
    }
    for (auto& v : w) v /= sum;
    return w;
  }
  for (int k = 0; k < 4; ++k) {
    const long double x = std::fabs(k - 1 - t);
    long double v = 0;
    if (x < 2) {
      switch (method) {
        case kInterpolationCubic:
          v = x < 1 ? (1 - x * x) + (x * x * x - x) / 2
                    : (x * x + 1) + x * (-x * x / 6 - 11.0L / 6);
          break;
        case kInterpolationCubicBSpline:
          v = x < 1 ? x * x * x / 2 + 2.0L / 3 - x * x : (2 - x) * (2 - x) * (2 - x) / 6;
          break;
        case kInterpolationCatmullRom:
          v = x < 1 ? x * x * (1.5L * x - 2.5L) + 1 : x * x * (-0.5L * x + 2.5L) + (2 - 4 * x);
          break;
        default:  // B = 0.5, C = 0.3
          v = x < 1 ? x * x * (0.95L * x - 1.7L) + 5.0L / 6
                    : x * x * (-0.38333333333333333L * x + 2) + (1.86666666666666667L - 3.4L * x);
      }
    }
    w.push_back(v);
  }
  return w;
}

// The many-tap value in long double: the weights of the coordinate's own
// fraction t = s - floor(s), on taps floor(s) - (n/2 - 1) + k where only
// floor(s) is first limited to [-1, size - 1] and each tap then clamped to the
// edge.
template <class T>
long double TapOracle(const Picture<T>& src, int c, const ResizeSetup& s, int d, int e) {
  const int n = s.method == kInterpolationLanczos ? 6 : 4;
  auto axis = [&](double step, double origin, int i, int size, std::vector<int>& at) {
    const double v = (i + 0.5) * step - 0.5 + origin;
    const int base = static_cast<int>(std::clamp(std::floor(v), -1.0, size - 1.0));
    for (int k = 0; k < n; ++k) {
      at.push_back(std::clamp(base - (n / 2 - 1) + k, 0, size - 1));
    }
    return OracleWeights(s.method, static_cast<float>(v - std::floor(v)));
  };
  std::vector<int> xs, ys;
  const auto wx = axis(s.xStep, s.xOrigin, d, src.w, xs);
  const auto wy = axis(s.yStep, s.yOrigin, e, src.h, ys);
  long double v = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      v += wy[i] * wx[j] * static_cast<long double>(src.At(xs[j], ys[i], c));
  }
  return v;
}

// The cubic family and Lanczos against the value in long double from the
// weights in double: integer types within 1 of it rounded and saturated, 32f
// within float rounding. Sources of 4 and 6 pixels overlap the border rings.
TYPED_TEST(ResizeCoreTyped, ManyTapsMatchTheExactValue) {
  using T = TypeParam;
  const Geometry geometries[] = {
      {23, 17, 0.5, 0.5, 0, 0, {1, 2, 14, 10}},       {13, 9, 2.0, 2.0, 0, 0, {3, 1, 27, 19}},
      {19, 14, 1.4, 0.65, 0.3, -0.4, {2, 2, 25, 10}}, {4, 4, 2.5, 1.5, 0, 0, {0, 0, 10, 6}},
      {6, 6, 0.8, 1.7, 0.2, 0, {0, 0, 5, 11}},        {6, 4, 3.0, 3.0, 0, 0, {0, 0, 18, 12}},
      {7, 5, 1 / 1.5, 1 / 1.5, 0, 0, {0, 0, 5, 4}},
  };
  for (int32_t method : {kInterpolationCubic, kInterpolationCubicBSpline, kInterpolationCatmullRom,
                         kInterpolationCubicB05C03, kInterpolationLanczos}) {
    for (const Geometry& g : geometries) {
      const ResizeSetup s = WindowOf(g, method);
      ASSERT_GT(s.dstWidth, 0);
      for (const Layout& l : {kLayouts[0], kLayouts[2], kLayouts[3], kLayouts[4]}) {
        Picture<T> src(l, g.srcW, g.srcH, 1);
        src.Randomize(17);
        Picture<T> before(l, g.dstRoi.x + g.dstRoi.width, g.dstRoi.y + g.dstRoi.height, 1);
        before.Randomize(18);
        Picture<T> dst = before;
        ASSERT_EQ(RunCore(kGenericRowFunctions, src, dst, s, method), kStatusOk);
        CheckWindow(
            dst, before, s,
            [&](int x, int y, int c, T got) {
              const long double exact = TapOracle(src, c, s, x, y);
              if constexpr (std::is_same_v<T, float>) {
                return std::fabs(got - exact) <= 1e-3L + 1e-5L * std::fabs(exact);
              } else {
                const long double lo = std::numeric_limits<T>::min();
                const long double hi = std::numeric_limits<T>::max();
                return std::fabs(got - std::clamp(std::round(exact), lo, hi)) <= 1.0L;
              }
            },
            std::string(l.name) + " method " + std::to_string(method) + " src " +
                std::to_string(g.srcW) + "x" + std::to_string(g.srcH));
      }
    }
  }
}

// The last columns and rows, whose coordinates can lie past the last source
// pixel (every enlargement, some shifted or reduced images): their weights
// come from the coordinate's own fraction, not from the edge pixel's. The
// first and last three columns and rows of each window against the oracle,
// within one for the integer types (the last column is off by tens of levels
// on noise with a fraction of 0).
TYPED_TEST(ResizeCoreTyped, EdgeColumnsAndRowsFollowTheCoordinate) {
  using T = TypeParam;
  const Geometry geometries[] = {
      {1366, 9, 1 / 1.5, 1 / 1.5, 0, 0, {0, 0, 911, 6}},  // last column at 1365.25
      {9, 1366, 1 / 1.5, 1 / 1.5, 0, 0, {0, 0, 6, 911}},
      {40, 30, 2.0, 2.0, 0, 0, {0, 0, 80, 60}},
      {37, 29, 1.6, 1.6, 0, 0, {0, 0, 60, 47}},
      {50, 40, 0.5, 0.5, 0.3, 0.2, {0, 0, 26, 21}},
      {45, 33, 0.73, 0.73, 0, 0, {0, 0, 33, 25}},
      {20, 16, 1.25, 3.0, -0.5, 0.75, {0, 0, 25, 49}},
      {7, 6, 2.5, 2.5, 0, 0, {0, 0, 18, 15}},
  };
  for (int32_t method : {kInterpolationCubic, kInterpolationCubicBSpline, kInterpolationCatmullRom,
                         kInterpolationCubicB05C03, kInterpolationLanczos}) {
    for (const Geometry& g : geometries) {
      const ResizeSetup s = WindowOf(g, method);
      ASSERT_GT(s.dstWidth, 3);
      ASSERT_GT(s.dstHeight, 3);
      for (const Layout& l : {kLayouts[0], kLayouts[1], kLayouts[2], kLayouts[3]}) {
        Picture<T> src(l, g.srcW, g.srcH, 0);
        src.Randomize(19);
        const int dw = s.dstX0 + s.dstWidth, dh = s.dstY0 + s.dstHeight;
        for (const RowFunctionTable* table : kTables) {
          Picture<T> dst(l, dw, dh, 0);
          ASSERT_EQ(RunCore(*table, src, dst, s, method), kStatusOk);
          auto edge = [&](int i, int first, int n) { return i < first + 3 || i >= first + n - 3; };
          for (int y = s.dstY0; y < dh; ++y) {
            for (int x = s.dstX0; x < dw; ++x) {
              if (!edge(x, s.dstX0, s.dstWidth) && !edge(y, s.dstY0, s.dstHeight)) continue;
              for (int c = 0; c < Channels(l); ++c) {
                const long double exact = TapOracle(src, c, s, x, y);
                const T got = dst.At(x, y, c);
                if constexpr (std::is_same_v<T, float>) {
                  ASSERT_LE(std::fabs(got - exact), 1e-3L + 1e-5L * std::fabs(exact))
                      << l.name << " method " << method << " src " << g.srcW << " at " << x << ","
                      << y;
                } else {
                  const long double lo = std::numeric_limits<T>::min();
                  const long double hi = std::numeric_limits<T>::max();
                  ASSERT_LE(std::fabs(got - std::clamp(std::round(exact), lo, hi)), 1.0L)
                      << l.name << " method " << method << " src " << g.srcW << "x" << g.srcH
                      << " at " << x << "," << y << "," << c;
                }
              }
            }
          }
        }
      }
    }
  }
}

// Every dispatch variant's row functions against the reference ones on 8-bit
// images of the given layouts: the same bytes everywhere, untouched ones
// included. Images have no row padding, so a read past the source or a write
// past the destination shows under AddressSanitizer.
void ExpectEveryVariantGivesTheReference(const std::vector<Geometry>& geometries,
                                         const std::vector<Layout>& layouts, int32_t method) {
  for (const Geometry& g : geometries) {
    const ResizeSetup s = WindowOf(g, method);
    ASSERT_GT(s.dstWidth, 0);
    for (const Layout& l : layouts) {
      Picture<uint8_t> src(l, g.srcW, g.srcH, 0);
      src.Randomize(23);
      Picture<uint8_t> before(l, s.dstX0 + s.dstWidth, s.dstY0 + s.dstHeight, 0);
      before.Randomize(24);
      Picture<uint8_t> want = before;
      ASSERT_EQ(RunCore(kGenericRowFunctions, src, want, s, method), kStatusOk);
      for (int v = 0; v < kCpuVariantCount; ++v) {
        if (!testing::VariantRunsHere(v)) continue;
        Picture<uint8_t> got = before;
        ASSERT_EQ(RunCore(testing::RowFunctionsOfVariant(v), src, got, s, method), kStatusOk);
        EXPECT_EQ(got.planes, want.planes)
            << l.name << " variant " << v << " src " << g.srcW << "x" << g.srcH;
      }
    }
  }
}

// Linear at exactly half size both ways (the halving kernels of three- and
// four-byte pixels); odd and even widths leave row tails to the scalar forms.
TEST(ResizeCore, ExactHalfLinearOfEveryVariantMatchesTheReference) {
  ExpectEveryVariantGivesTheReference({{64, 8, 0.5, 0.5, 0, 0, {0, 0, 32, 4}},
                                       {38, 6, 0.5, 0.5, 0, 0, {0, 0, 19, 3}},
                                       {18, 4, 0.5, 0.5, 0, 0, {0, 0, 9, 2}},
                                       {10, 2, 0.5, 0.5, 0, 0, {0, 0, 5, 1}},
                                       {41, 10, 0.5, 0.5, 0, 0, {2, 1, 14, 3}},
                                       {66, 12, 0.5, 0.5, -1, 0, {0, 0, 33, 6}}},
                                      {kLayouts[1], kLayouts[2], kLayouts[3]},
                                      kInterpolationLinear);
}

// The 8-bit nearest copies (whole-pixel words, repeated rows copied from the
// row above): enlargements repeat rows, and the windows reach the source's
// last pixel.
TEST(ResizeCore, NearestOfEveryVariantMatchesTheReference) {
  ExpectEveryVariantGivesTheReference({{20, 12, 1.5, 1.5, 0, 0, {0, 0, 30, 18}},
                                       {23, 17, 1 / 1.5, 0.5, 0, 0, {0, 0, 16, 9}},
                                       {7, 5, 3.0, 2.5, 0, 0, {1, 2, 20, 12}},
                                       {31, 9, 0.8, 2.0, 0.5, -1, {2, 0, 27, 16}},
                                       {1, 1, 4.0, 4.0, 0, 0, {0, 0, 4, 4}}},
                                      {kLayouts[0], kLayouts[1], kLayouts[2], kLayouts[3]},
                                      kInterpolationNearest);
}

// Nearest takes the pixel under each destination centre, the left (upper)
// one when the centre falls on a source pixel edge.
TYPED_TEST(ResizeCoreTyped, NearestTakesThePixelUnderTheCentre) {
  using T = TypeParam;
  struct Case {
    int srcW, srcH, num, den, shift;
  };
  for (const Case& k : {Case{23, 17, 1, 2, 0}, Case{23, 17, 2, 3, 0}, Case{7, 5, 5, 2, 0},
                        Case{9, 8, 3, 1, 2}, Case{40, 6, 3, 7, -1}}) {
    const double f = static_cast<double>(k.num) / k.den;
    const Geometry g{k.srcW, k.srcH, f, f, double(k.shift), double(k.shift), {0, 0, 30, 30}};
    const ResizeSetup s = WindowOf(g, kInterpolationNearest);
    for (const Layout& l : kLayouts) {
      Picture<T> src(l, g.srcW, g.srcH, 0);
      src.Randomize(14);
      Picture<T> before(l, 30, 30, 0);
      before.Randomize(15);
      Picture<T> dst = before;
      ASSERT_EQ(RunCore(kGenericRowFunctions, src, dst, s, kInterpolationNearest), kStatusOk);
      CheckWindow(
          dst, before, s,
          [&](int x, int y, int c, T got) {
            const T want = src.At(NearestOracle(x, k.num, k.den, k.shift, k.srcW),
                                  NearestOracle(y, k.num, k.den, k.shift, k.srcH), c);
            return std::memcmp(&got, &want, sizeof(T)) == 0;
          },
          std::string(l.name) + " factor " + std::to_string(k.num) + "/" + std::to_string(k.den));
    }
  }
}

// Within 1e-10 of a pixel edge the window admits a centre just past the
// mapped source, whose truncated coordinate on a reduction is the index one
// past the last pixel: the tables keep it on the last pixel. With exact-size
// images, a read past the row or below the last row fails under ASan.
TYPED_TEST(ResizeCoreTyped, NearestEdgeBandStaysInsideTheSource) {
  using T = TypeParam;
  for (double factor : {0.5, 0.25, 1 / 3.0, 0.7}) {
    for (double shift : {-0.6e-10, -0.9e-10, -0.3e-10, 0.4e-10, 0.0}) {
      const int n = 5;
      const Geometry g{n, n, factor, factor, shift, shift, {0, 0, 8, 8}};
      const ResizeSetup s = WindowOf(g, kInterpolationNearest);
      ASSERT_GT(s.dstWidth, 0);
      for (const Layout& l : kLayouts) {
        Picture<T> src(l, n, n, 0);
        src.Randomize(16);
        Picture<T> before(l, 8, 8, 0);
        Picture<T> dst = before;
        ASSERT_EQ(RunCore(kGenericRowFunctions, src, dst, s, kInterpolationNearest, 0), kStatusOk);
        // The last written column and row come from the source's last ones.
        const int x = s.dstX0 + s.dstWidth - 1, y = s.dstY0 + s.dstHeight - 1;
        if ((x + 0.5) / factor - shift / factor >= n - 0.5) {
          const T want = src.At(n - 1, n - 1, 0), got = dst.At(x, y, 0);
          EXPECT_EQ(std::memcmp(&got, &want, sizeof(T)), 0) << l.name << " " << factor;
        }
      }
    }
  }
}

// The shift that puts a destination centre 0.6e-10 past the mapped edge of a
// 5-pixel source at factor 1/2: without the clamp its index would be 5.
TEST(ResizeCore, NearestEdgeCaseIsReal) {
  const double sx = (2 + 0.5) * 2.0 - 1e-10 + 1.2e-10;  // column 2, origin -shift / factor
  EXPECT_EQ(std::trunc(sx), 5.0);
  const Geometry g{5, 5, 0.5, 0.5, -0.6e-10, -0.6e-10, {0, 0, 8, 8}};
  const ResizeSetup s = WindowOf(g, kInterpolationNearest);
  EXPECT_EQ(s.dstWidth, 3);
  EXPECT_EQ(s.dstHeight, 3);
}

// Super-sampling (not built yet), unknown methods, sample types and layouts
// outside the core's set: -22 and nothing written.
TEST(ResizeCore, CombinationsNotServedWriteNothing) {
  std::vector<uint8_t> src(64, 1), dst(64, 9), buffer(4096);
  struct Case {
    int32_t method, dataType, channelCode, pixelStride;
  };
  for (const Case& k : {Case{8, 4, 3, 3}, Case{3, 0, 3, 3}, Case{2, 4, 3, 3}, Case{1, -1, 1, 1},
                        Case{2, 0, 4, 3}, Case{1, 0, 3, 5}, Case{2, 0, 2, 2}}) {
    EXPECT_EQ(
        ResizeCore(kGenericRowFunctions, src.data(), 4, 4, 16, dst.data(), 16, 0, 0, 2, 2, 2, 2, 0,
                   0, 0, k.method, buffer.data(), k.pixelStride, k.channelCode, k.dataType, 0),
        kStatusBadInterpolation)
        << k.method << " " << k.dataType << " " << k.channelCode;
  }
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 9; }));
}

}  // namespace
}  // namespace cv::imaging
