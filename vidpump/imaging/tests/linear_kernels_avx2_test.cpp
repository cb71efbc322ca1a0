// The AVX2 linear kernels write exactly what the reference kernels write, for
// row lengths around their step sizes, random weights (0 and 16384 among
// them) and buffers sized exactly, so that a read or write past them shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vidpump/imaging/cpu_probe.h"
#include "vidpump/imaging/linear_kernels_avx2.h"
#include "vidpump/imaging/linear_rows.h"

namespace cv::imaging {
namespace {

// Lengths include 1, neighbours of 8, 16 and 32, and the long rows 641 and 1280.
const int kCounts[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 15, 16, 17, 31, 32, 33, 40, 641, 1280};

// Gives 0 in about one draw of ten and 16384 in another; otherwise a uniform weight in [0, 16384].
// This way both end weights come up often.
uint16_t RandomF(std::mt19937& rng) {
  const uint32_t r = rng() % 10;
  if (r == 0) return 0;
  if (r == 1) return 16384;
  return static_cast<uint16_t>(rng() % 16385);
}

TEST(LinearKernelsAvx2, FilterC3MatchesTheReference) {
  // Without AVX2 the avx2:: kernels cannot run, so the test is skipped rather than failed.
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(11);
  // Stride 4 reads three samples out of four-byte pixels; stride 3 reads packed pixels.
  for (int stride : {4, 3}) {
    for (int count : kCounts) {
      // Offsets are whole pixels in [0, srcPixels - 2]. The pair read at offset and offset +
      // stride therefore ends by the buffer's end. For count 1 and stride 3, srcPixels is 3 and
      // the second pixel ends at byte 9.
      const int srcPixels = count + 2;
      std::vector<uint8_t> src(static_cast<size_t>(srcPixels) * stride);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      std::vector<int32_t> offsets(count);
      std::vector<uint16_t> weights(2 * static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        offsets[i] =
            static_cast<int32_t>(rng() % (srcPixels - 1)) * stride;  // the pair stays inside
        const uint16_t f = RandomF(rng);
        // Each pair sums to 16384, so every output is a weighted blend of two neighbours.
        weights[2 * i] = static_cast<uint16_t>(16384 - f);
        weights[2 * i + 1] = f;
      }
      // Both outputs hold three 16-bit values per destination pixel.
      std::vector<uint16_t> expected(3 * static_cast<size_t>(count)), actual(expected.size());
      LinearFilterRow8uC3(src.data(), count, stride, offsets.data(), weights.data(),
                          expected.data());
      avx2::LinearFilterRow8uC3(src.data(), count, stride, offsets.data(), weights.data(),
                                actual.data());
      ASSERT_EQ(actual, expected) << "stride " << stride << " count " << count;
    }
  }
}

TEST(LinearKernelsAvx2, BlendsMatchTheReference) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(12);
  for (int count : kCounts) {
    for (int round = 0; round < 3; ++round) {
      // Each round draws one fraction, and the contiguous and AC4 blends both use it.
      const uint16_t f = RandomF(rng);
      // Contiguous: count samples.
      {
        std::vector<uint16_t> upper(count), lower(count);
        for (auto& v : upper) v = static_cast<uint16_t>(rng() % 16321);
        for (auto& v : lower) v = static_cast<uint16_t>(rng() % 16321);
        std::vector<uint8_t> expected(count), actual(count);
        LinearBlendRows8u(expected.data(), count, f, upper.data(), lower.data());
        avx2::LinearBlendRows8u(actual.data(), count, f, upper.data(), lower.data());
        ASSERT_EQ(actual, expected) << "count " << count << " f " << f;
      }
      // AC4: count pixels, three cached values each; byte 3 of each pixel kept.
      {
        std::vector<uint16_t> upper(3 * static_cast<size_t>(count)), lower(upper.size());
        for (auto& v : upper) v = static_cast<uint16_t>(rng() % 16321);
        for (auto& v : lower) v = static_cast<uint16_t>(rng() % 16321);
        std::vector<uint8_t> expected(4 * static_cast<size_t>(count));
        for (auto& b : expected) b = static_cast<uint8_t>(rng());
        // Both buffers start with the same random bytes, so comparing them whole also checks that
        // byte 3 of each pixel is kept.
        std::vector<uint8_t> actual = expected;
        LinearBlendRows8uAC4(expected.data(), count, f, upper.data(), lower.data());
        avx2::LinearBlendRows8uAC4(actual.data(), count, f, upper.data(), lower.data());
        ASSERT_EQ(actual, expected) << "AC4 count " << count << " f " << f;
      }
    }
  }
}

}  // namespace
}  // namespace cv::imaging
