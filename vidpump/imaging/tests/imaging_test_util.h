#pragma once
// Helpers shared by the image primitive tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vidpump/imaging/cpu_dispatch.h"
#include "vidpump/imaging/cpu_probe.h"
#include "vidpump/imaging/resize.h"
#include "vidpump/imaging/row_functions_avx2.h"

namespace cv::imaging::testing {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A resize work buffer of exactly the size GetResizeBufferSize asks for,
// handed over at an offset so that its end is the end of the allocation
// (meaningful under AddressSanitizer).
struct WorkBuffer {
  WorkBuffer(ImageRect srcRoi, ImageRect dstRoi, int channels, int32_t code, int offset = 0) {
    int32_t size = 0;
    EXPECT_EQ(GetResizeBufferSize(srcRoi, dstRoi, channels, code, &size), kStatusOk);
    bytes.assign(static_cast<size_t>(size) + offset, 0xA5);
    start = bytes.data() + offset;
  }
  std::vector<uint8_t> bytes;
  uint8_t* start;
};

// Whether this processor can run variant v's code (the probe's own rule).
inline bool VariantRunsHere(int v) {
  uint64_t f = 0;
  if (QueryCpuFeatures(&f, nullptr) != kStatusOk) return v == kCpuGeneric;
  switch (v) {
    case kCpuSse3:
      return (f & kCpuFeatureSse3) != 0;
    case kCpuSsse3:
      return (f & kCpuFeatureSsse3) != 0;
    case kCpuSse41:
      return (f & kCpuFeatureSse41) != 0;
    case kCpuAvx:
      return (f & kCpuFeatureAvx) && (f & kCpuFeatureAvxState);
    default:
      return true;  // generic and SSE2 (the x86-64 baseline)
  }
}

// Every variant's entry of a dispatch table row that this processor can run, with its index.
template <class Fn>
void ForEachVariant(const VariantRow<Fn>& row, auto&& body) {
  for (int v = 0; v < kCpuVariantCount; ++v) {
    if (VariantRunsHere(v)) body(v, row[v]);
  }
}

// The row functions variant v's resizes run on this processor.
inline const RowFunctionTable& RowFunctionsOfVariant(int v) {
  if (v == kCpuGeneric) return kGenericRowFunctions;
  if (v == kCpuAvx && CpuHasAvx2()) return kAvx2RowFunctions;
  return kSimdRowFunctions;
}

}  // namespace cv::imaging::testing
