// SSE2 forms of the super-sampling drivers for 8-bit samples, used by
// CpuVariant 1 to 5 (SSE2 is part of every x86-64 processor).
// Whole-number driver: block sums are integers whatever the order of the
// additions, and the conversion of a sum to a sample is an integer form
// checked against the reference's double arithmetic for every sum the blocks
// can have, so the results are bit-identical; anything else goes to the
// reference driver.
// General driver: the reference's walks, weights and roundings on kernels
// that repeat its arithmetic lane by lane; the destination is taken in
// strips of pixels whose runs of columns are worked out once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vidpump/imaging/linear_rows.h"
#include "vidpump/imaging/row_functions_avx2.h"
#include "vidpump/imaging/supersample.h"
#include "vidpump/imaging/supersample_walk.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "vidpump/imaging/block_sums_sse2.h"

namespace cv::imaging::sse2 {
namespace {

// ToSample(area x sum) as (sum x m + r) >> shift, for 0 <= sum <= maxSum.
struct SumScale {
  int32_t m, r, shift;
};

int32_t Scaled(const SumScale& k, int32_t sum) { return (sum * k.m + k.r) >> k.shift; }

// The integer form that gives the reference's sample for every sum up to
// maxSum (at most 32767, so that sums fit the signed 16-bit multiply-add).
bool FindSumScale(double area, int32_t maxSum, SumScale* out) {
  for (int32_t shift = 15; shift >= 8; --shift) {
    const double exact = area * static_cast<double>(1 << shift);
    if (!(exact < 32767)) continue;
    const int32_t r = 1 << (shift - 1);
    for (int32_t m : {static_cast<int32_t>(exact + 0.5), static_cast<int32_t>(exact),
                      static_cast<int32_t>(exact) + 1}) {
      const SumScale k{m, r, shift};
      bool holds = m >= 0 && m <= 32767;
      for (int32_t s = 0; holds && s <= maxSum; ++s) {
        holds = Scaled(k, s) == SuperSampleSample8u(area * static_cast<double>(s));
      }
      if (holds) {
        *out = k;
        return true;
      }
    }
  }
  return false;
}

// Sixteen sums (eight in each input, at most 32767) as sixteen samples.
// With m a power of two the form is (sum + r / m) >> (shift - log2 m), the
// same integers with two 16-bit operations.
class Converter {
 public:
  explicit Converter(const SumScale& k)
      : mr_(_mm_set1_epi32((k.r << 16) | k.m)), shift_(_mm_cvtsi32_si128(k.shift)) {
    for (int32_t q = 0; q <= k.shift; ++q) {
      if (k.m == (1 << q) && (k.r & ((1 << q) - 1)) == 0) {
        plain_ = true;
        add_ = _mm_set1_epi16(static_cast<int16_t>(k.r >> q));
        plainShift_ = _mm_cvtsi32_si128(k.shift - q);
      }
    }
  }
  __m128i operator()(__m128i a, __m128i b) const {
    if (plain_) {
      return _mm_packus_epi16(_mm_srl_epi16(_mm_add_epi16(a, add_), plainShift_),
                              _mm_srl_epi16(_mm_add_epi16(b, add_), plainShift_));
    }
    return _mm_packus_epi16(Half(a), Half(b));
  }

 private:
  __m128i Half(__m128i v) const {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v, one), mr_), shift_);
    const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v, one), mr_), shift_);
    return _mm_packs_epi32(lo, hi);
  }
  __m128i mr_, shift_;
  bool plain_ = false;
  __m128i add_ = _mm_setzero_si128(), plainShift_ = _mm_setzero_si128();
};

// Column sums of the block's rows into 16-bit cells: n bytes of each row
// from byte `first` on, into the cells from `first` on.
void AddRows(const uint8_t* const* rowStarts, int64_t count, ptrdiff_t n, ptrdiff_t first,
             uint16_t* cellRow) {
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* rows[128];
  for (int64_t r = 0; r < count; ++r) rows[r] = rowStarts[r] + first;
  uint16_t* cells = cellRow + first;
  ptrdiff_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i lo = zero, hi = zero;
    for (int64_t r = 0; r < count; ++r) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i + 8), hi);
  }
  for (; i < n; ++i) {
    uint16_t s = 0;
    for (int64_t r = 0; r < count; ++r) s = static_cast<uint16_t>(s + rows[r][i]);
    cells[i] = s;
  }
}

// Sums of the bw cells of one sample from pixel j on (four lanes at stride
// 4 or 3: the fourth lane of a three-sample pixel is the next pixel's first).
inline __m128i PixelSum(const uint16_t* cells, int64_t j, int64_t bw, int32_t P) {
  const uint16_t* p = cells + j * bw * P;
  __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  for (int64_t t = 1; t < bw; ++t) {
    s = _mm_add_epi16(s, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + t * P)));
  }
  return s;
}

// One destination row from the extended cells, from pixel j on: by vectors
// where count x bw cells lie inside the row, the rest as the reference does.
void WriteRow(const uint16_t* cells, uint8_t* out, int64_t j, int32_t dstW, int64_t extW,
              int64_t bw, int32_t S, int32_t P, const SumScale& k, const Converter& convert) {
  const int64_t count = std::min<int64_t>(dstW, extW / bw);
  if (P == 1) {
    alignas(16) uint16_t sums[16];
    for (; j + 16 <= count; j += 16) {
      __m128i a, b;
      if (bw == 2) {
        const __m128i ones = _mm_set1_epi16(1);
        const auto* c = reinterpret_cast<const __m128i*>(cells + 2 * j);
        a = _mm_packs_epi32(_mm_madd_epi16(_mm_loadu_si128(c), ones),
                            _mm_madd_epi16(_mm_loadu_si128(c + 1), ones));
        b = _mm_packs_epi32(_mm_madd_epi16(_mm_loadu_si128(c + 2), ones),
                            _mm_madd_epi16(_mm_loadu_si128(c + 3), ones));
      } else {
        for (int q = 0; q < 16; ++q) {
          uint16_t s = 0;
          for (int64_t t = 0; t < bw; ++t) s = static_cast<uint16_t>(s + cells[(j + q) * bw + t]);
          sums[q] = s;
        }
        a = _mm_load_si128(reinterpret_cast<const __m128i*>(sums));
        b = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + 8));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), convert(a, b));
    }
  } else {
    // Four pixels a vector; three-sample pixels are stored four bytes at a
    // time, each store's fourth byte overwritten by the next pixel's, so the
    // row's last pixel is left to the scalar loop.
    const int64_t vectorEnd = P == 4 ? count : std::min<int64_t>(count, dstW - 1);
    const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (; j + 4 <= vectorEnd; j += 4) {
      __m128i a, b;
      if (P == 4 && bw == 2) {
        const auto* c = reinterpret_cast<const __m128i*>(cells + 8 * j);
        const __m128i c0 = _mm_loadu_si128(c), c1 = _mm_loadu_si128(c + 1);
        const __m128i c2 = _mm_loadu_si128(c + 2), c3 = _mm_loadu_si128(c + 3);
        a = _mm_add_epi16(_mm_unpacklo_epi64(c0, c1), _mm_unpackhi_epi64(c0, c1));
        b = _mm_add_epi16(_mm_unpacklo_epi64(c2, c3), _mm_unpackhi_epi64(c2, c3));
      } else {
        a = _mm_unpacklo_epi64(PixelSum(cells, j, bw, P), PixelSum(cells, j + 1, bw, P));
        b = _mm_unpacklo_epi64(PixelSum(cells, j + 2, bw, P), PixelSum(cells, j + 3, bw, P));
      }
      const __m128i v = convert(a, b);
      if (P == 4) {
        auto* d = reinterpret_cast<__m128i*>(out + 4 * j);
        const __m128i result = S == 4 ? v
                                      : _mm_or_si128(_mm_and_si128(_mm_loadu_si128(d), keep),
                                                     _mm_andnot_si128(keep, v));
        _mm_storeu_si128(d, result);
      } else {
        StoreFourPixelsC3(out + 3 * j, v);
      }
    }
  }
  for (; j < dstW; ++j) {
    for (int32_t s = 0; s < S; ++s) {
      int32_t sum = 0;
      for (int64_t t = 0; t < bw; ++t) sum += cells[std::min(j * bw + t, extW - 1) * P + s];
      out[j * P + s] = static_cast<uint8_t>(Scaled(k, sum));
    }
  }
}

// Sums of 2 x 2 blocks straight from the two source rows, as long as the
// blocks lie inside the span (no left missing columns); returns the pixels
// written.
int64_t WriteRow2x2(const uint8_t* r0, const uint8_t* r1, ptrdiff_t ahead, uint8_t* out,
                    int32_t dstW, int32_t span, int32_t S, int32_t P, const Converter& convert) {
  // The next destination row's source rows (ahead bytes on), ahead of the
  // hardware prefetcher: a line of each per 64 bytes read.
  auto prefetch = [&](ptrdiff_t byte) {
    _mm_prefetch(reinterpret_cast<const char*>(r0 + ahead + byte), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(r1 + ahead + byte), _MM_HINT_T0);
  };
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const int64_t count = std::min<int64_t>(dstW, span / 2);
  int64_t j = 0;
  if (P == 1) {
    const __m128i ones = _mm_set1_epi16(1);
    auto pairs = [&](__m128i a, __m128i b) {  // 8 pair sums of 16 columns
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      return _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
    };
    for (; j + 16 <= count; j += 16) {
      prefetch(2 * j);
      const __m128i a = pairs(load(r0 + 2 * j), load(r1 + 2 * j));
      const __m128i b = pairs(load(r0 + 2 * j + 16), load(r1 + 2 * j + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), convert(a, b));
    }
  } else if (P == 4) {
    const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    auto pixels = [&](const uint8_t* p0, const uint8_t* p1) {  // two pixel sums of 4 columns
      const __m128i a = load(p0), b = load(p1);
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      const __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      return s01;
    };
    for (; j + 4 <= count; j += 4) {
      prefetch(8 * j);
      const __m128i a = pixels(r0 + 8 * j, r1 + 8 * j);
      const __m128i b = pixels(r0 + 8 * j + 16, r1 + 8 * j + 16);
      const __m128i v = convert(a, b);
      auto* d = reinterpret_cast<__m128i*>(out + 4 * j);
      _mm_storeu_si128(d, S == 4 ? v
                                 : _mm_or_si128(_mm_and_si128(_mm_loadu_si128(d), keep),
                                                _mm_andnot_si128(keep, v)));
    }
  } else {
    const int64_t end = std::min<int64_t>(count, dstW - 1);
    for (; j + 4 <= end; j += 4) {
      prefetch(6 * j);
      __m128i a, b;
      SumFourBlocksC3(r0 + 6 * j, r1 + 6 * j, &a, &b);
      StoreFourPixelsC3(out + 3 * j, convert(a, b));
    }
  }
  return j;
}

// Whether every 2 x 2 block sum s becomes (s + 2) >> 2, the exact halving
// of the linear kernels.
bool RoundsAsHalving(double area) {
  for (int32_t s = 0; s <= 4 * 255; ++s) {
    if (SuperSampleSample8u(area * static_cast<double>(s)) != ((s + 2) >> 2)) return false;
  }
  return true;
}

void SuperSampleInt8uWith(const SuperSampleArgs& a, const LinearKernels8u& halving) {
  const int64_t bw = static_cast<int64_t>(a.xStep), bh = static_cast<int64_t>(a.yStep);
  const int32_t S = a.samples, P = a.pixelStride;
  const bool layout = (S == 1 && P == 1) || (S == 3 && (P == 3 || P == 4)) || (S == 4 && P == 4);
  SumScale k{};
  if (!layout || bw < 1 || bh < 1 || bw * bh > 128 ||
      !FindSumScale(a.area, static_cast<int32_t>(bw * bh * 255), &k)) {
    SuperSampleInt<uint8_t>(a);
    return;
  }
  auto* cells = static_cast<uint16_t*>(a.work);
  const int64_t extW = static_cast<int64_t>(a.leftMissing) + a.srcSpanWidth + a.rightMissing;
  const int64_t rLast = std::clamp<int64_t>(
      static_cast<int64_t>(a.dstH) * bh - a.topMissing - a.bottomMissing - 1, 0, a.srcRows - 1);
  const uint8_t* rows[128];
  const Converter convert(k);
  const bool twoByTwo = bw == 2 && bh == 2 && a.leftMissing == 0;
  const bool halves =
      twoByTwo && RoundsAsHalving(a.area) &&
      ((P == 4 && halving.halveC4 != nullptr) || (P == 3 && S == 3 && halving.halveC3 != nullptr));
  for (int32_t y = 0; y < a.dstH; ++y) {
    for (int64_t i = 0; i < bh; ++i) {
      const int64_t row = std::clamp<int64_t>(y * bh - a.topMissing + i, 0, rLast);
      rows[i] = static_cast<const uint8_t*>(a.src) + static_cast<ptrdiff_t>(row) * a.srcStep;
    }
    uint8_t* out = static_cast<uint8_t*>(a.dst) + static_cast<ptrdiff_t>(y) * a.dstStep;
    const ptrdiff_t ahead = y + 1 < a.dstH ? 2 * static_cast<ptrdiff_t>(a.srcStep) : 0;
    const int32_t blocks = std::min(a.dstW, a.srcSpanWidth / 2);
    // The pixels the 2 x 2 forms leave (none, or a few at the row's end) from
    // the cells of their source columns on.
    int64_t done = 0;
    if (halves && P == 4) {
      halving.halveC4(out, blocks, rows[0], rows[1], ahead, S == 3);
      done = blocks;
    } else if (halves && P == 3) {
      halving.halveC3(out, blocks, rows[0], rows[1], ahead);
      done = blocks;
    } else if (twoByTwo) {
      done = WriteRow2x2(rows[0], rows[1], ahead, out, a.dstW, a.srcSpanWidth, S, P, convert);
    }
    if (done == a.dstW) continue;
    // The edge extension repeats the last source column's cells: keep one.
    done = std::min<int64_t>(done, (a.srcSpanWidth - 1) / bw);
    const ptrdiff_t first = static_cast<ptrdiff_t>(done) * bw * P;
    AddRows(rows, bh, static_cast<ptrdiff_t>(a.srcSpanWidth) * P - first, first, cells);
    SuperSampleExtendRow(cells + first, static_cast<int32_t>(a.srcSpanWidth - done * bw),
                         a.leftMissing, a.rightMissing, S, P);
    WriteRow(cells, out, done, a.dstW, extW, bw, S, P, k, convert);
  }
}

// Destination pixels per strip: a strip's runs are worked out once for all
// rows and stay on the stack.
constexpr int32_t kStripPixels = 512;

}  // namespace

void SuperSampleGeneral8uWith(const SuperSampleArgs& a, const SuperSampleKernels8u& k) {
  const int32_t S = a.samples, P = a.pixelStride;
  const bool layout = (S == 1 && P == 1) || (S == 3 && (P == 3 || P == 4)) || (S == 4 && P == 4);
  if (!layout) {
    SuperSampleGeneral<uint8_t>(a);
    return;
  }
  float* cells = static_cast<float*>(a.work);
  const int64_t extW = static_cast<int64_t>(a.leftMissing) + a.srcSpanWidth + a.rightMissing;
  const int64_t spanEnd = static_cast<int64_t>(a.leftMissing) + a.srcSpanWidth;  // extended
  const int64_t lastReal = SuperSampleLastRealRow(a);
  SuperSampleColumnWalk walk(a);
  SuperSampleColumnRun runs[kStripPixels];
  const int32_t strips = (a.dstW + kStripPixels - 1) / kStripPixels;
  const int32_t stripPixels = (a.dstW + strips - 1) / strips;
  for (int32_t j0 = 0; j0 < a.dstW; j0 += stripPixels) {
    const int32_t count = std::min(stripPixels, a.dstW - j0);
    // The strip's columns of the extended row and the one after them where
    // there is one (four-cell loads of three-sample pixels read into it).
    int64_t lo = extW - 1, hi = 0;
    for (int32_t i = 0; i < count; ++i) {
      runs[i] = walk.Next();
      lo = std::min(lo, std::min(runs[i].col, extW - 1));
      hi = std::max(hi, std::min(runs[i].col + runs[i].n + 2, extW - 1));
    }
    // Their span columns, whose cells sit at their extended places.
    const int64_t s0 = SuperSampleClamp(lo - a.leftMissing, 0, a.srcSpanWidth - 1);
    const int64_t s1 = SuperSampleClamp(hi - a.leftMissing, 0, a.srcSpanWidth - 1);
    float* spanCells = cells + (a.leftMissing + s0) * P;
    const ptrdiff_t n = static_cast<ptrdiff_t>(s1 - s0 + 1) * P;
    bool start = true;
    auto add = [&](int64_t v, double w) {
      const uint8_t* row = static_cast<const uint8_t*>(a.src) +
                           static_cast<ptrdiff_t>(SuperSampleClamp(v, 0, lastReal)) * a.srcStep +
                           s0 * P;
      if (SuperSampleProductsAreFloats(w)) {
        k.addRowFloat(row, spanCells, n, static_cast<float>(w), start);
      } else {
        k.addRow(row, spanCells, n, w, start);
      }
      start = false;
    };
    auto end = [&](int32_t y) {
      // The missing columns the strip takes repeat the span's edge pixels.
      for (int64_t e = lo; e < a.leftMissing; ++e) {
        std::memcpy(cells + e * P, cells + a.leftMissing * P, P * sizeof(float));
      }
      for (int64_t e = spanEnd; e <= hi; ++e) {
        std::memcpy(cells + e * P, cells + (spanEnd - 1) * P, P * sizeof(float));
      }
      uint8_t* out = static_cast<uint8_t*>(a.dst) + static_cast<ptrdiff_t>(y) * a.dstStep +
                     static_cast<ptrdiff_t>(j0) * P;
      // Runs inside the extended row go to the kernel, a run whose whole
      // columns pass its end (their cells limited to the last) to the sums.
      int32_t i = 0;
      while (i < count) {
        int32_t plain = i;
        while (plain < count && P != 1 && runs[plain].col + runs[plain].n < extW) ++plain;
        if (plain > i) {
          k.writeRuns(cells, cells + extW * P, out + static_cast<ptrdiff_t>(i) * P, runs + i,
                      plain - i, a.area, S, P);
          i = plain;
          continue;
        }
        for (int32_t s = 0; s < S; ++s) {
          const double sum = SuperSampleRunSum(cells, extW, runs[i], s, P);
          out[static_cast<ptrdiff_t>(i) * P + s] =
              SuperSampleSample8u(a.area * static_cast<double>(static_cast<float>(sum)));
        }
        ++i;
      }
      start = true;
    };
    SuperSampleWalkRows(a, add, end);
  }
}

void SuperSampleGeneral8u(const SuperSampleArgs& a) {
  SuperSampleGeneral8uWith(a, kSuperSampleKernels8u);
}

void SuperSampleGeneral8uAvx2(const SuperSampleArgs& a) {
  SuperSampleGeneral8uWith(a, avx2::kSuperSampleKernels8u);
}

void SuperSampleInt8u(const SuperSampleArgs& a) { SuperSampleInt8uWith(a, kSimdLinearKernels8u); }

void SuperSampleInt8uAvx2(const SuperSampleArgs& a) {
  SuperSampleInt8uWith(a, kAvx2LinearKernels8u);
}

}  // namespace cv::imaging::sse2

#endif  // __SSE2__
