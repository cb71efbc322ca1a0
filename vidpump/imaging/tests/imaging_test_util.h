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

// Whether this processor can run variant v's code (the probe's own rule).
inline bool VariantRunsHere(int v) {
  uint64_t f = 0;
  if (QueryCpuFeatures(&f, nullptr) != kStatusOk) return v == kCpuGeneric;
  switch (v) {
    case kCpuSse3: return (f & kCpuFeatureSse3) != 0;
    case kCpuSsse3: return (f & kCpuFeatureSsse3) != 0;
    case kCpuSse41: return (f & kCpuFeatureSse41) != 0;
    case kCpuAvx: return (f & kCpuFeatureAvx) && (f & kCpuFeatureAvxState);
    default: return true;  // generic and SSE2 (the x86-64 baseline)
  }
}

// Every variant's entry of a dispatch table row that this processor can run, with its index.
template <class Fn>
void ForEachVariant(const VariantRow<Fn>& row, auto&& body) {
  for (int v = 0; v < kCpuVariantCount; ++v) {
    if (VariantRunsHere(v)) body(v, row[v]);
  }
}

}  // namespace cv::imaging::testing
