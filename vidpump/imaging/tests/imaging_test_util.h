#pragma once
// Helpers shared by the image primitive tests.
#include <cstdint>
#include <random>
#include <vector>

#include "vidpump/imaging/cpu_dispatch.h"

namespace cv::imaging::testing {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Every variant's entry of a dispatch table row, with its index.
template <class Fn>
void ForEachVariant(const VariantRow<Fn>& row, auto&& body) {
  for (int v = 0; v < kCpuVariantCount; ++v) body(v, row[v]);
}

}  // namespace cv::imaging::testing
