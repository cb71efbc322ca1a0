// The 8-bit cubic and Lanczos row functions of every dispatch variant write
// exactly what the reference row functions write, in every layout, for row
// lengths around the kernels' step sizes, weights that push sums past 0 and
// 255, and source, destination and cached rows of exactly the size a call may
// touch (an overread shows under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vidpump/imaging/resize_types.h"
#include "vidpump/imaging/row_functions.h"
#include "vidpump/imaging/tap_kernels_avx2.h"
#include "vidpump/imaging/tests/imaging_test_util.h"

namespace cv::imaging {
namespace {

struct Layout {
  int stride, code;  // code 1: one sample per pixel (the one-sample slot)
};
const Layout kLayouts[] = {{4, kChannels4}, {3, kChannels3}, {4, kChannels3}, {1, 1}};
const int kWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 321};

// Weights of one pixel's N taps: mostly those of a real kernel (summing to
// about one, some negative), now and then large ones so sums leave [0, 255].
template <int N>
void RandomWeights(std::mt19937& rng, float* w) {
  std::uniform_real_distribution<float> small(-0.3f, 0.7f), large(-3.f, 3.f);
  const bool wild = rng() % 5 == 0;
  for (int k = 0; k < N; ++k) w[k] = wild ? large(rng) : small(rng);
}

template <int N>
std::vector<uint8_t> RunRows(TapRowsFn rows, const Layout& l, int width, int height, int srcW,
                             const std::vector<uint8_t>& src, const std::vector<uint8_t>& before,
                             const std::vector<int32_t>& rowOffsets,
                             const std::vector<int32_t>& colOffsets,
                             const std::vector<float>& rowWeights,
                             const std::vector<float>& colWeights) {
  const int cachedSamples = l.code == 1 ? 1 : l.code == kChannels3 ? 3 : 4;
  std::vector<std::vector<float>> cached(N);
  float* cachedRows[N];
  for (int k = 0; k < N; ++k) {
    cached[k].resize(static_cast<size_t>(width) * cachedSamples);
    cachedRows[k] = cached[k].data();
  }
  std::vector<uint8_t> dst = before;
  rows(src.data(), dst.data(), srcW * l.stride, width * l.stride, width, height, rowOffsets.data(),
       colOffsets.data(), rowWeights.data(), colWeights.data(), cachedRows, l.stride, l.code);
  return dst;
}

template <int N>
void CheckEveryVariant(bool cubic) {
  constexpr int kFirst = kFirstTap<N>;
  std::mt19937 rng(cubic ? 41 : 43);
  // Random columns and rows, or (stepped) columns that move right by 0, 1 or
  // 2 pixels from one destination pixel to the next, as enlargements and
  // reductions do, the last on the last base a window allows.
  for (const bool stepped : {false, true}) {
    for (const Layout& l : kLayouts) {
      for (int width : kWidths) {
        const int height = stepped ? 9 : 3;
        // The window of every destination pixel lies inside the source.
        const int srcW = width + N, srcH = height + N + 1;
        const std::vector<uint8_t> src =
            testing::RandomBytes(static_cast<size_t>(srcW) * srcH * l.stride, rng());
        const std::vector<uint8_t> before =
            testing::RandomBytes(static_cast<size_t>(width) * height * l.stride, rng());
        std::vector<int32_t> rowOffsets(height), colOffsets(width);
        std::vector<float> rowWeights(N * static_cast<size_t>(height)),
            colWeights(N * static_cast<size_t>(width));
        // Stepped rows move down by 0 or 1 row: rows that share their source
        // rows are blended in pairs.
        std::vector<int32_t> bases(height);
        int32_t rowBase = -kFirst;
        for (auto& b : bases) {
          rowBase += static_cast<int32_t>(rng() % 2);
          b = stepped ? std::min<int32_t>(rowBase, srcH - N - kFirst)
                      : -kFirst + static_cast<int32_t>(rng() % (srcH - N + 1));
        }
        std::sort(bases.begin(), bases.end());
        for (int i = 0; i < height; ++i) {
          rowOffsets[i] = bases[i] * srcW * l.stride;
          RandomWeights<N>(rng, &rowWeights[N * static_cast<size_t>(i)]);
        }
        const int32_t lastBase = -kFirst + srcW - N;
        int32_t base = -kFirst;
        for (int i = 0; i < width; ++i) {
          base = stepped ? std::min<int32_t>(base + static_cast<int32_t>(rng() % 3), lastBase)
                         : -kFirst + static_cast<int32_t>(rng() % (srcW - N + 1));
          colOffsets[i] = (stepped && i == width - 1 ? lastBase : base) * l.stride;
          RandomWeights<N>(rng, &colWeights[N * static_cast<size_t>(i)]);
        }
        auto slot = [&](const RowFunctionTable& t) {
          if (cubic) return l.code == 1 ? t.cubicOneSample[kData8u] : t.cubic[kData8u];
          return l.code == 1 ? t.lanczosOneSample[kData8u] : t.lanczos[kData8u];
        };
        auto run = [&](const RowFunctionTable& t) {
          return RunRows<N>(slot(t), l, width, height, srcW, src, before, rowOffsets, colOffsets,
                            rowWeights, colWeights);
        };
        const std::vector<uint8_t> want = run(kGenericRowFunctions);
        for (int v = 0; v < kCpuVariantCount; ++v) {
          if (!testing::VariantRunsHere(v)) continue;
          EXPECT_EQ(run(testing::RowFunctionsOfVariant(v)), want)
              << "variant " << v << " stride " << l.stride << " code " << l.code << " width "
              << width << (stepped ? " stepped" : "");
        }
      }
    }
  }
}

TEST(TapRows, Cubic8uOfEveryVariantMatchesTheReference) { CheckEveryVariant<4>(true); }
TEST(TapRows, Lanczos8uOfEveryVariantMatchesTheReference) { CheckEveryVariant<6>(false); }

// The blends' rounding and limits on the values a random row seldom gives:
// halves, values next to the limits, infinities and numbers that are not.
template <int N>
void CheckBlendEdges(const TapKernels<uint8_t, N>& kernels) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> values = {0.f,   -0.f,   0.5f,  1.5f,   2.4999999f,  254.5f, 254.49999f,
                                     255.f, 255.5f, 256.f, -0.5f,  -1.f,        1e9f,   -1e9f,
                                     inf,   -inf,   nan,   127.5f, 0.49999997f, 3.5f};
  const int count = static_cast<int>(values.size());
  std::vector<std::vector<float>> rows(N, std::vector<float>(values.size(), 0.f));
  rows[0] = values;
  const float* rowPtrs[N];
  for (int k = 0; k < N; ++k) rowPtrs[k] = rows[k].data();
  std::vector<float> weights(N, 0.f);
  weights[0] = 1.f;
  std::vector<uint8_t> want(count), got(count);
  TapReference<uint8_t, N>::BlendRows(want.data(), count, weights.data(), rowPtrs);
  kernels.blend(got.data(), count, weights.data(), rowPtrs);
  EXPECT_EQ(got, want);
  // AC4: count / 3 pixels, the fourth byte kept.
  const int pixels = count / 3;
  std::vector<uint8_t> wantAc4(4 * static_cast<size_t>(pixels), 0x5A), gotAc4 = wantAc4;
  TapReference<uint8_t, N>::BlendRowsAC4(wantAc4.data(), pixels, weights.data(), rowPtrs);
  kernels.blendAC4(gotAc4.data(), pixels, weights.data(), rowPtrs);
  EXPECT_EQ(gotAc4, wantAc4);
  // Two rows at once, the second with weights that halve the values.
  std::vector<float> halves(N, 0.f);
  halves[0] = 0.5f;
  std::vector<uint8_t> wantHalves(count), gotHalves(count);
  TapReference<uint8_t, N>::BlendRows(wantHalves.data(), count, halves.data(), rowPtrs);
  std::fill(got.begin(), got.end(), 0);
  kernels.blend2(got.data(), gotHalves.data(), count, weights.data(), halves.data(), rowPtrs);
  EXPECT_EQ(got, want);
  EXPECT_EQ(gotHalves, wantHalves);
}

TEST(TapRows, SimdBlendsRoundAndLimitAsTheReference) {
  CheckBlendEdges<4>(sse2::kCubicKernels8u);
  CheckBlendEdges<6>(sse2::kLanczosKernels8u);
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  CheckBlendEdges<4>(avx2::kCubicKernels8u);
  CheckBlendEdges<6>(avx2::kLanczosKernels8u);
}

}  // namespace
}  // namespace cv::imaging
