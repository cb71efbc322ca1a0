// Cubic kernels and the Lanczos table and weights, in double precision with
// the constants as written, stored as float.
#include "vidpump/imaging/tap_filters.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace cv::imaging {
namespace {

// Tap k of a cubic record lies at distance |k - 1 - t|.
template <class Kernel>
void CubicWeights(const float* fractions, int32_t count, float* weights, Kernel&& kernel) {
  // Each fraction j fills weights[4j .. 4j + 3]; with t = 0.25 the distances are 1.25, 0.25, 0.75
  // and 1.75, and any distance of 2 or more gets exactly 0 without calling the kernel.
  for (ptrdiff_t j = 0; j < count; ++j) {
    const double t = fractions[j];
    for (int k = 0; k < 4; ++k) {
      const double x = std::fabs(k - 1 - t);
      weights[4 * j + k] = static_cast<float>(x >= 2 ? 0.0 : kernel(x));
    }
  }
}

}  // namespace

void CubicWeightsLagrange(const float* fractions, int32_t count, float* weights) {
  CubicWeights(fractions, count, weights, [](double x) {
    // 1 at x = 0, and 0 at x = 1 and at x = 2 (outer branch at 1: 2 - 1/6 - 11/6 = 0), so t = 0
    // gives 0, 1, 0, 0.
    return x < 1 ? (1 - x * x) + (x * x * x - x) * 0.5
                 : (x * x + 1) + x * (x * x * (-0.16666666666666666) - 1.8333333333333333);
  });
}

void CubicWeightsBSpline(const float* fractions, int32_t count, float* weights) {
  CubicWeights(fractions, count, weights, [](double x) {
    // 2/3 at x = 0 and 1/6 at x = 1, so t = 0 gives 1/6, 2/3, 1/6, 0: the weights sum to 1, but a
    // whole position does not return its own sample.
    return x < 1 ? (x * x * x * 0.5 + 0.6666666666666666) - x * x
                 : ((x * x + (x * x * x * (-0.16666666666666666) + 1.3333333333333333)) - x) - x;
  });
}

void CubicWeightsCatmullRom(const float* fractions, int32_t count, float* weights) {
  CubicWeights(fractions, count, weights, [](double x) {
    // Also 1 at 0 and 0 at 1 and 2, so whole positions copy their sample.
    return x < 1 ? x * x * (1.5 * x - 2.5) + 1 : x * x * (-0.5 * x + 2.5) + (2 - 4 * x);
  });
}

void CubicWeightsB05C03(const float* fractions, int32_t count, float* weights) {
  CubicWeights(fractions, count, weights, [](double x) {
    // 5/6 at x = 0 and 1/12 at x = 1, so t = 0 gives 1/12, 5/6, 1/12, 0.
    return x < 1 ? x * x * (0.95 * x - 1.7) + 0.8333333333333334
                 : x * x * (-0.38333333333333336 * x + 2) + (1.8666666666666667 - 3.4 * x);
  });
}

const float* LanczosTable() {
  // Computed once (thread-safe), then constant.
  static const std::array<float, 301> table = [] {
    std::array<float, 301> t{};
    const double pi = std::numbers::pi;
    for (int k = 0; k <= 300; ++k) {
      const double x = k / 100.0;
      // Entry 0 takes the ratio's limit 1. Multiples of 100 are set to 0 because sin(pi x) in
      // double is only close to 0 there.
      t[k] = k == 0         ? 1.0f
             : k % 100 == 0 ? 0.0f
                            : static_cast<float>(std::sin(pi * x) / (pi * x) *
                                                 (std::sin(pi * x / 3) / (pi * x / 3)));
    }
    return t;
  }();
  return table.data();
}

void LanczosWeights(const float* fractions, int32_t count, float* weights) {
  const float* table = LanczosTable();
  for (ptrdiff_t j = 0; j < count; ++j) {
    const double t = fractions[j];
    double sum = 0;
    for (int k = 0; k < 6; ++k) {
      const double m = (-2.0 - t) + k;
      double raw = 0;
      // |m| < 3 keeps x below 300, so g is at most 299 and g + 1 stays within the 301 entries.
      if (m > -3.0 && m < 3.0) {  // also false for a fraction that is not a number
        const double x = std::fabs(m) * 100.0;
        const int g = static_cast<int>(x);
        raw = table[g] + (static_cast<double>(table[g + 1]) - table[g]) * (x - g);
      }
      weights[6 * j + k] = static_cast<float>(raw);
      sum += raw;
    }
    for (int k = 0; k < 6; ++k) {
      // Each record is scaled to sum to 1; the float already stored is divided, not the double raw
      // value.
      weights[6 * j + k] = static_cast<float>(weights[6 * j + k] / sum);
    }
  }
}

}  // namespace cv::imaging
