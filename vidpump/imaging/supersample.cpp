// Super-sampling: the plan of a window, the general drivers (covered parts of
// the first and last rows and columns weighted) and the whole-number drivers
// (plain block sums), in one work row of 32-bit cells.
#include "vidpump/imaging/supersample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "vidpump/imaging/resize_types.h"
#include "vidpump/imaging/supersample_walk.h"

namespace cv::imaging {
namespace {

constexpr double kSnap = 1e-10;               // a start this close below an integer starts on it
constexpr double kCover = kSuperSampleCover;  // covers and fractions up to this count as none

// The result keeps the sign of v: Fraction(2.75) is 0.75, Fraction(-0.25) is -0.25, and a whole
// number gives 0.
double Fraction(double v) { return v - std::trunc(v); }

bool FitsIndex(double v) { return v > -1e9 && v < 1e9; }  // also false for not a number

// step is in bytes and row may be negative; the product is formed in ptrdiff_t, so row x step does
// not wrap in 32 bits.
template <class T>
const T* RowAt(const void* base, int32_t step, int64_t row) {
  return reinterpret_cast<const T*>(static_cast<const char*>(base) +
                                    static_cast<ptrdiff_t>(row) * step);
}

template <class T>
T* RowAt(void* base, int32_t step, int64_t row) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + static_cast<ptrdiff_t>(row) * step);
}

// A weighted sum times area (v) as a sample: integers round half away from
// zero and saturate, so a sum a little past the range (float weights) stays
// at the edge instead of wrapping; floats take the value as it is.
template <class T>
T ToSample(double v) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else {
    constexpr double lo = std::numeric_limits<T>::min();
    constexpr double hi = std::numeric_limits<T>::max();
    // Half away from zero: 2.5 becomes 3.0 and, for signed types, -2.5 becomes -3.0; unsigned
    // types add 0.5 either way, so -0.7 gives -0.2, which the next test sends to 0.
    const double r = v > 0 ? v + 0.5 : (std::is_signed_v<T> ? v - 0.5 : v + 0.5);
    if (!(r > lo)) return std::numeric_limits<T>::min();  // also not a number
    // hi + 1 rather than hi: for uint8_t, r = 255.9 truncates to 255 and r = 256.0 saturates to
    // 255.
    if (r >= hi + 1) return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(r));
  }
}

// Cells of the whole-number work row: 32-bit integers while a column of bh
// samples fits, 64-bit beyond; floats for float samples.
template <class T>
bool NeedsWideCells(int64_t bh) {
  if constexpr (std::is_same_v<T, float>) {
    return false;
  } else if constexpr (std::is_signed_v<T>) {
    // bh is the number of rows summed into one cell; each signed sample is bounded in magnitude by
    // 32768, so bh = 65536 reaches 2^31 and needs 64-bit cells.
    return bh * 32768 > std::numeric_limits<int32_t>::max();
  } else {
    // For uint8_t cells widen once bh x 255 passes 2^32 - 1, for uint16_t once bh x 65535 does.
    return bh * static_cast<int64_t>(std::numeric_limits<T>::max()) >
           std::numeric_limits<uint32_t>::max();
  }
}

}  // namespace

SuperSamplePlan PlanSuperSample(int32_t srcW, int32_t srcH, int32_t dstX0, int32_t dstY0, int32_t W,
                                int32_t H, double xStep, double yStep, double xOrigin,
                                double yOrigin) {
  SuperSamplePlan p{};
  struct Axis {
    int64_t first, before, after, span;
    double cover;
  };
  // Maps the destination range to source coordinates [s0, end) and splits the covered pixels into
  // those before index 0, the real ones and those past size. Example: size 10, d0 0, n 4, step 3,
  // origin -1 give s0 -1 and end 11, so first -1, cover 0, before 1, span 10, after 1: an extended
  // row of 12 = n x step pixels.
  auto axis = [](int32_t d0, int32_t n, double step, double origin, int32_t size, Axis* out) {
    const double s0 = d0 * step + origin;
    const double end = s0 + n * step;
    // Not a number, infinities and huge ends fail here, so the casts below stay in range.
    if (!FitsIndex(s0) || !FitsIndex(end)) return false;
    // Snapped floor for both signs: a start just below an integer through
    // rounding is that integer, not the pixel before it.
    const int64_t first = static_cast<int64_t>(std::floor(s0 + kSnap));
    const int64_t endIndex = static_cast<int64_t>(std::ceil(end - kSnap));
    out->first = first;
    // The covered part of the first pixel: s0 = 2.3 gives 1 + 2 - 2.3 = 0.7; s0 = 2.0 gives
    // Fraction(1.0) = 0, a start on a pixel edge.
    out->cover = Fraction(1 + static_cast<double>(first) - s0);
    out->before = first < 0 ? -first : 0;
    out->after = std::max<int64_t>(endIndex - size, 0);
    // Real pixels of the footprint from the first one inside the source.
    const int64_t start = std::max<int64_t>(first, 0);
    out->span = std::min<int64_t>(endIndex - out->after, size) - start;
    // Fails when the footprint lies wholly before index 0 or at or past size.
    return out->span > 0 && start < size;
  };
  Axis x, y;
  if (!axis(dstX0, W, xStep, xOrigin, srcW, &x) || !axis(dstY0, H, yStep, yOrigin, srcH, &y)) {
    // p is value-initialized, so valid is false and SuperSampleWindow reports a size error.
    return p;
  }
  // The extended width and the missing row counts go into int32_t fields, so they must fit.
  p.valid = x.before + x.span + x.after <= std::numeric_limits<int32_t>::max() &&
            y.before + y.after <= std::numeric_limits<int32_t>::max();
  if (!p.valid) return p;
  p.col0 = static_cast<int32_t>(x.first);
  p.row0 = static_cast<int32_t>(y.first);
  p.leftMissing = static_cast<int32_t>(x.before);
  p.rightMissing = static_cast<int32_t>(x.after);
  p.topMissing = static_cast<int32_t>(y.before);
  p.bottomMissing = static_cast<int32_t>(y.after);
  p.srcSpanWidth = static_cast<int32_t>(x.span);
  // Counts from the first real row to the bottom of the source, not only the rows the footprint
  // needs; the drivers clamp their reads against it.
  p.srcRows = srcH - std::max(p.row0, 0);
  p.firstColCover = x.cover;
  p.firstRowCover = y.cover;
  // Plain block sums suffice only when both steps are whole and both axes start on a pixel edge,
  // each to within kCover; otherwise the general drivers weight the partial pixels.
  p.whole = Fraction(xStep) <= kCover && Fraction(yStep) <= kCover && x.cover <= kCover &&
            y.cover <= kCover;
  return p;
}

// Cells are 8 bytes only for the whole-number drivers when NeedsWideCells holds for floor(yStep);
// the general drivers use float cells. Example: an extended row of 12 pixels, 4 cells each, 4-byte
// cells: 192 bytes.
int64_t SuperSampleWorkBytes(const SuperSamplePlan& plan, double yStep, int32_t dataType,
                             int32_t cellsPerPixel) {
  const int64_t extW =
      static_cast<int64_t>(plan.leftMissing) + plan.srcSpanWidth + plan.rightMissing;
  const bool wide =
      plan.whole &&
      WithSampleType(
          dataType, [&]<class T>() { return NeedsWideCells<T>(SuperSampleFloor(yStep)); },
          [] { return false; });
  return extW * cellsPerPixel * (wide ? 8 : 4);
}

template <class Cell>
void SuperSampleExtendRow(Cell* row, int32_t n, int32_t leftMissing, int32_t rightMissing,
                          int32_t samples, int32_t pixelStride) {
  const ptrdiff_t P = pixelStride;
  if (leftMissing > 0) {
    // Moves the span starting from its last pixel, so overlapping pixels are read before they are
    // overwritten.
    for (ptrdiff_t i = n - 1; i >= 0; --i) {
      for (int32_t s = 0; s < samples; ++s) row[(i + leftMissing) * P + s] = row[i * P + s];
    }
    // Pixel 0 still holds the span's first pixel, because the move writes only from index
    // leftMissing on. Example: [a b c] with leftMissing 2 and rightMissing 1 becomes [a b a b c],
    // then [a a a b c], then [a a a b c c].
    for (ptrdiff_t i = 1; i < leftMissing; ++i) {
      for (int32_t s = 0; s < samples; ++s) row[i * P + s] = row[s];
    }
  }
  const ptrdiff_t last = static_cast<ptrdiff_t>(leftMissing) + n - 1;
  for (ptrdiff_t i = last + 1; i <= last + rightMissing; ++i) {
    for (int32_t s = 0; s < samples; ++s) row[i * P + s] = row[last * P + s];
  }
}

// Fixed layouts on 32-bit cells: one sample at stride 1, four at stride 4, three at the caller's
// stride.
void SuperSampleExtendRowC1(uint32_t* row, int32_t n, int32_t leftMissing, int32_t rightMissing) {
  SuperSampleExtendRow(row, n, leftMissing, rightMissing, 1, 1);
}
void SuperSampleExtendRowC4(uint32_t* row, int32_t n, int32_t leftMissing, int32_t rightMissing) {
  SuperSampleExtendRow(row, n, leftMissing, rightMissing, 4, 4);
}
void SuperSampleExtendRowC3(uint32_t* row, int32_t n, int32_t leftMissing, int32_t rightMissing,
                            int32_t pixelStride) {
  SuperSampleExtendRow(row, n, leftMissing, rightMissing, 3, pixelStride);
}

// SuperSampleWalkRows calls add with a source row index and its weight, and end with a destination
// row index; add builds weighted column sums in float cells, and end extends them, writes the row
// from column runs and clears them.
template <class T>
void SuperSampleGeneral(const SuperSampleArgs& a) {
  float* work = static_cast<float*>(a.work);
  const int32_t S = a.samples;
  const ptrdiff_t P = a.pixelStride;
  const int64_t extW = static_cast<int64_t>(a.leftMissing) + a.srcSpanWidth + a.rightMissing;
  const int64_t lastReal = SuperSampleLastRealRow(a);

  auto add = [&](int64_t v, double w) {
    // Row indices outside [0, lastReal] are clamped, repeating the edge row for footprints above
    // or below the source.
    const T* row = RowAt<T>(a.src, a.srcStep, SuperSampleClamp(v, 0, lastReal));
    for (ptrdiff_t i = 0; i < a.srcSpanWidth; ++i) {
      for (int32_t s = 0; s < S; ++s) {
        float& cell = work[i * P + s];
        // Each product and sum is formed in double, then rounded to float at every row, so float
        // rounding carries between rows.
        cell =
            static_cast<float>(static_cast<double>(cell) + w * static_cast<double>(row[i * P + s]));
      }
    }
  };
  auto end = [&](int32_t k) {
    SuperSampleExtendRow(work, a.srcSpanWidth, a.leftMissing, a.rightMissing, S, a.pixelStride);
    T* out = RowAt<T>(a.dst, a.dstStep, k);
    // A fresh column walk for each destination row hands out the runs of pixels 0 to dstW - 1 in
    // order.
    SuperSampleColumnWalk columns(a);
    for (ptrdiff_t j = 0; j < a.dstW; ++j) {
      const SuperSampleColumnRun run = columns.Next();
      for (int32_t s = 0; s < S; ++s) {
        const double sum = SuperSampleRunSum(work, extW, run, s, a.pixelStride);
        // The run sum is rounded to float before it is scaled by area in double and rounded to a
        // sample.
        out[j * P + s] = ToSample<T>(a.area * static_cast<double>(static_cast<float>(sum)));
      }
    }
    // Extension left shifted values in the span cells, so they are zeroed before the next row's
    // adds; cells past the span need no clearing because every extension rewrites them.
    std::fill(work, work + a.srcSpanWidth * P, 0.0f);
  };
  // The first row's adds need zeroed cells too.
  std::fill(work, work + a.srcSpanWidth * P, 0.0f);
  SuperSampleWalkRows(a, add, end);
}

// Adds each sample into its cell with a plain cast; WholeBlocks calls it one row at a time.
template <class T, class Cell>
void SuperSampleAddRows(const T* src, int32_t srcStep, int32_t pixels, int32_t rows, Cell* work,
                        int32_t samples, int32_t pixelStride) {
  const ptrdiff_t P = pixelStride;
  for (int32_t r = 0; r < rows; ++r) {
    const T* row = RowAt<T>(src, srcStep, r);
    for (ptrdiff_t i = 0; i < pixels; ++i) {
      for (int32_t s = 0; s < samples; ++s) work[i * P + s] += static_cast<Cell>(row[i * P + s]);
    }
  }
}

namespace {

// For each destination row k, sums bh source rows from k x bh - topMissing, clamped, into column
// cells, extends the row, then sums bw consecutive extended cells for each output sample.
template <class T, class Cell>
void WholeBlocks(const SuperSampleArgs& a) {
  Cell* work = static_cast<Cell*>(a.work);
  const int32_t S = a.samples;
  const ptrdiff_t P = a.pixelStride;
  const int64_t bw = SuperSampleFloor(a.xStep), bh = SuperSampleFloor(a.yStep);
  const int64_t extW = static_cast<int64_t>(a.leftMissing) + a.srcSpanWidth + a.rightMissing;
  // The last row the window reads: dstH 2, bh 3, topMissing 1 and bottomMissing 0 give 2 x 3 - 1 -
  // 0 - 1 = 4, capped at srcRows - 1. Row k = 0 then reads rows -1, 0 and 1, clamped to 0, 0 and
  // 1.
  const int64_t rLast =
      SuperSampleClamp(a.dstH * bh - a.topMissing - a.bottomMissing - 1, 0, a.srcRows - 1);
  // Block sums: 64-bit integers (bw x bh samples pass 32 bits on large
  // reductions), doubles for floats.
  using Sum = std::conditional_t<std::is_same_v<T, float>, double,
                                 std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
  for (int32_t k = 0; k < a.dstH; ++k) {
    std::fill(work, work + a.srcSpanWidth * P, Cell{0});
    for (int64_t i = 0; i < bh; ++i) {
      const int64_t row = SuperSampleClamp(k * bh - a.topMissing + i, 0, rLast);
      SuperSampleAddRows(RowAt<T>(a.src, a.srcStep, row), a.srcStep, a.srcSpanWidth, 1, work, S,
                         a.pixelStride);
    }
    SuperSampleExtendRow(work, a.srcSpanWidth, a.leftMissing, a.rightMissing, S, a.pixelStride);
    T* out = RowAt<T>(a.dst, a.dstStep, k);
    for (ptrdiff_t j = 0; j < a.dstW; ++j) {
      for (int32_t s = 0; s < S; ++s) {
        Sum sum = 0;
        // Indices past the extended row repeat its last cell.
        for (int64_t t = 0; t < bw; ++t) sum += work[std::min(j * bw + t, extW - 1) * P + s];
        double v;
        if constexpr (std::is_same_v<T, float>) {
          // Float sums are rounded to float before scaling, as in the general driver.
          v = static_cast<double>(static_cast<float>(sum));
        } else {
          v = static_cast<double>(sum);
        }
        out[j * P + s] = ToSample<T>(a.area * v);
      }
    }
  }
}

// Sums BH rows of each column in double with a fold unrolled at compile time, stores the sums in
// float cells, then adds BW cells per output. It neither clamps nor extends; span columns past w x
// BW are summed but not used.
template <int BW, int BH>
void Block32f(const float* src, float* dst, int32_t srcStep, int32_t dstStep, int32_t srcSpanWidth,
              int32_t dstH, double area, float* work) {
  const int32_t w = srcSpanWidth / BW;
  for (int32_t k = 0; k < dstH; ++k) {
    const float* top = RowAt<float>(src, srcStep, static_cast<int64_t>(k) * BH);
    for (int32_t i = 0; i < srcSpanWidth; ++i) {
      double s = 0;
      [&]<int... R>(std::integer_sequence<int, R...>) {
        ((s += RowAt<float>(top, srcStep, R)[i]), ...);
      }
      (std::make_integer_sequence<int, BH>{});
      work[i] = static_cast<float>(s);
    }
    float* out = RowAt<float>(dst, dstStep, k);
    for (int32_t j = 0; j < w; ++j) {
      const float* cells = work + static_cast<ptrdiff_t>(j) * BW;
      double s = 0;
      [&]<int... C>(std::integer_sequence<int, C...>) { ((s += cells[C]), ...); }
      (std::make_integer_sequence<int, BW>{});
      out[j] = static_cast<float>(area * s);
    }
  }
}

}  // namespace

// Maps block sizes 2, 4, 8 and 16 to classes 0 to 3 and every other size to -1. The index 4 x
// class(bw) + class(bh) picks the kernel: bw 8 and bh 4 give 4 x 2 + 1 = 9, Block32f<8, 4>.
const int8_t SuperSampleBlockClass[17] = {-1, -1, 0,  -1, 1,  -1, -1, -1, 2,
                                          -1, -1, -1, -1, -1, -1, -1, 3};
const SuperSample32fC1Block SuperSampleBlockTable[16] = {
    Block32f<2, 2>,  Block32f<2, 4>,  Block32f<2, 8>,  Block32f<2, 16>,
    Block32f<4, 2>,  Block32f<4, 4>,  Block32f<4, 8>,  Block32f<4, 16>,
    Block32f<8, 2>,  Block32f<8, 4>,  Block32f<8, 8>,  Block32f<8, 16>,
    Block32f<16, 2>, Block32f<16, 4>, Block32f<16, 8>, Block32f<16, 16>,
};

template <class T>
void SuperSampleInt(const SuperSampleArgs& a) {
  const int64_t bw = SuperSampleFloor(a.xStep), bh = SuperSampleFloor(a.yStep);
  if constexpr (std::is_same_v<T, float>) {
    // The block kernels need one sample per pixel, no missing rows or columns, sizes of at most 16
    // (the class table has 17 entries), exactly dstW blocks across and dstH x bh rows inside the
    // source.
    if (a.samples == 1 && a.pixelStride == 1 && a.topMissing == 0 && a.bottomMissing == 0 &&
        a.leftMissing == 0 && a.rightMissing == 0 && bw <= 16 && bh <= 16 &&
        a.srcSpanWidth / bw == a.dstW && a.dstH * bh <= a.srcRows) {
      const int cw = SuperSampleBlockClass[bw], ch = SuperSampleBlockClass[bh];
      if (cw >= 0 && ch >= 0) {
        SuperSampleBlockTable[4 * cw + ch](
            static_cast<const float*>(a.src), static_cast<float*>(a.dst), a.srcStep, a.dstStep,
            a.srcSpanWidth, a.dstH, a.area, static_cast<float*>(a.work));
        return;
      }
    }
    WholeBlocks<T, float>(a);
  } else if (NeedsWideCells<T>(bh)) {
    WholeBlocks<T, std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(a);
  } else {
    WholeBlocks<T, std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>>(a);
  }
}

template void SuperSampleGeneral<uint8_t>(const SuperSampleArgs&);
template void SuperSampleGeneral<uint16_t>(const SuperSampleArgs&);
template void SuperSampleGeneral<int16_t>(const SuperSampleArgs&);
template void SuperSampleGeneral<float>(const SuperSampleArgs&);
template void SuperSampleInt<uint8_t>(const SuperSampleArgs&);
template void SuperSampleInt<uint16_t>(const SuperSampleArgs&);
template void SuperSampleInt<int16_t>(const SuperSampleArgs&);
template void SuperSampleInt<float>(const SuperSampleArgs&);
template void SuperSampleExtendRow<uint32_t>(uint32_t*, int32_t, int32_t, int32_t, int32_t,
                                             int32_t);
template void SuperSampleExtendRow<uint16_t>(uint16_t*, int32_t, int32_t, int32_t, int32_t,
                                             int32_t);

// Gives other 8-bit drivers the same rounding and saturation as ToSample.
uint8_t SuperSampleSample8u(double v) { return ToSample<uint8_t>(v); }

bool SuperSampleProductsAreFloats(double w) {
  const float f = static_cast<float>(w);
  // w must convert to float exactly and be a normal positive float; the second test also rejects
  // zero, negatives and not a number.
  if (static_cast<double>(f) != w || !(f >= std::numeric_limits<float>::min())) return false;
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // With the low 8 of the 23 stored bits clear, w has at most 16 significant bits; times a byte of
  // at most 8 bits, the product needs at most 24, which a float holds exactly.
  return (bits & 0xffu) == 0;  // the low 8 of the 23 stored bits
}

ImageStatus SuperSampleWindow(SuperSampleDriverFn int8uWhole, SuperSampleDriverFn int8uGeneral,
                              const void* src, int32_t srcW, int32_t srcH, int32_t srcStep,
                              void* dst, int32_t dstStep, int32_t dstX0, int32_t dstY0, int32_t W,
                              int32_t H, double xStep, double yStep, double xOrigin, double yOrigin,
                              double area, void* buffer, int32_t pixelStride, int32_t channelCode,
                              int32_t dataType, bool planar) {
  const SuperSamplePlan plan =
      PlanSuperSample(srcW, srcH, dstX0, dstY0, W, H, xStep, yStep, xOrigin, yOrigin);
  if (!plan.valid) return kStatusSizeError;
  // Planar images and one-channel images both use one sample per pixel at stride 1.
  const bool oneSample = planar || channelCode == kChannels1;
  const int32_t planes = planar ? (channelCode == kChannels4 ? 4 : 3) : 1;
  const int32_t P = oneSample ? 1 : pixelStride;
  // Rounds the buffer address up to a multiple of 16: 0x1003 becomes 0x1010.
  void* work = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(buffer) + 15) &
                                       ~static_cast<uintptr_t>(15));
  // Data types not taken by the first lambda get the second one's kStatusBadInterpolation.
  return WithSampleType(
      dataType,
      [&]<class T>() -> ImageStatus {
        // Local pointers only: a planar caller's array of planes stays as it is.
        const ptrdiff_t srcOffset =
            static_cast<ptrdiff_t>(std::max(plan.row0, 0)) * srcStep +
            static_cast<ptrdiff_t>(std::max(plan.col0, 0)) * P * static_cast<ptrdiff_t>(sizeof(T));
        const ptrdiff_t dstOffset =
            static_cast<ptrdiff_t>(dstY0) * dstStep +
            static_cast<ptrdiff_t>(dstX0) * P * static_cast<ptrdiff_t>(sizeof(T));
        // Every plane uses the same plan, offsets and work area.
        for (int32_t p = 0; p < planes; ++p) {
          const void* s = planar ? static_cast<const void* const*>(src)[p] : src;
          void* d = planar ? static_cast<void* const*>(dst)[p] : dst;
          const SuperSampleArgs a{
              .src = static_cast<const char*>(s) + srcOffset,
              .dst = static_cast<char*>(d) + dstOffset,
              .srcStep = srcStep,
              .dstStep = dstStep,
              .srcSpanWidth = plan.srcSpanWidth,
              .dstW = W,
              .dstH = H,
              .topMissing = plan.topMissing,
              .bottomMissing = plan.bottomMissing,
              .leftMissing = plan.leftMissing,
              .rightMissing = plan.rightMissing,
              .srcRows = plan.srcRows,
              .firstColCover = plan.firstColCover,
              .firstRowCover = plan.firstRowCover,
              .xStep = xStep,
              .yStep = yStep,
              .area = area,
              .samples = oneSample ? 1 : channelCode,
              .pixelStride = P,
              .work = work,
          };
          // 8-bit samples go to the drivers passed in by the caller, so each row function table's
          // kernels apply; other sample types run the generic drivers.
          if (plan.whole) {
            if constexpr (std::is_same_v<T, uint8_t>) {
              int8uWhole(a);
            } else {
              SuperSampleInt<T>(a);
            }
          } else if constexpr (std::is_same_v<T, uint8_t>) {
            int8uGeneral(a);
          } else {
            SuperSampleGeneral<T>(a);
          }
        }
        return kStatusOk;
      },
      [] { return kStatusBadInterpolation; });
}

}  // namespace cv::imaging
