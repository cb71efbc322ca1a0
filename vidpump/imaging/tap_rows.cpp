// Reference kernels, row functions and border passes of the cubic family and Lanczos.
#include "vidpump/imaging/tap_rows.h"

#include <algorithm>
#include <cstddef>

#include "vidpump/imaging/resize_types.h"
#include "vidpump/imaging/row_walk.h"

namespace cv::imaging {
namespace {

// Reference filter along a row. Pixel i's N taps start kFirstTap<N> pixels before the pixel at
// element offset colOffsets[i], and its weights are the N floats from colWeights + N i. With N = 4
// and stride 3, the taps lie at offsets -3, 0, 3 and 6 from it.
template <class T, int N, int kSamples>
void FilterRow(const T* srcRow, int32_t count, ptrdiff_t stride, const int32_t* colOffsets,
               const float* colWeights, float* cached) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const T* p = srcRow + colOffsets[i] + kFirstTap<N> * stride;
    const float* w = colWeights + N * i;
    for (int c = 0; c < kSamples; ++c) {
      double sum = 0;
      // Products are summed in double in tap order from 0, then rounded to float once; each pixel
      // gets kSamples consecutive floats.
      for (int k = 0; k < N; ++k) sum += static_cast<double>(p[k * stride + c]) * w[k];
      cached[kSamples * i + c] = static_cast<float>(sum);
    }
  }
}

template <class T, int N>
inline T BlendSample(const float* weights, const float* const* rows, ptrdiff_t j) {
  double sum = 0;
  // The N cached rows are summed in double in row order, then TapResult rounds and saturates to T
  // once.
  for (int k = 0; k < N; ++k) sum += static_cast<double>(rows[k][j]) * weights[k];
  return TapResult<T>(sum);
}

}  // namespace

template <class T, int N>
void TapReference<T, N>::FilterRowC1(const T* srcRow, int32_t count, const int32_t* colOffsets,
                                     const float* colWeights, float* cached) {
  FilterRow<T, N, 1>(srcRow, count, 1, colOffsets, colWeights, cached);
}
template <class T, int N>
void TapReference<T, N>::FilterRowC3(const T* srcRow, int32_t count, int32_t pixelStride,
                                     const int32_t* colOffsets, const float* colWeights,
                                     float* cached) {
  FilterRow<T, N, 3>(srcRow, count, pixelStride, colOffsets, colWeights, cached);
}
template <class T, int N>
void TapReference<T, N>::FilterRowC4(const T* srcRow, int32_t count, const int32_t* colOffsets,
                                     const float* colWeights, float* cached) {
  FilterRow<T, N, 4>(srcRow, count, 4, colOffsets, colWeights, cached);
}
template <class T, int N>
void TapReference<T, N>::BlendRows(T* dst, int32_t count, const float* weights,
                                   const float* const* rows) {
  for (ptrdiff_t j = 0; j < count; ++j) dst[j] = BlendSample<T, N>(weights, rows, j);
}
template <class T, int N>
void TapReference<T, N>::BlendRows2(T* dst0, T* dst1, int32_t count, const float* weights0,
                                    const float* weights1, const float* const* rows) {
  // These are two independent passes over the same rows; the rows are read once per pass.
  BlendRows(dst0, count, weights0, rows);
  BlendRows(dst1, count, weights1, rows);
}
template <class T, int N>
void TapReference<T, N>::BlendRowsAC4(T* dst, int32_t count, const float* weights,
                                      const float* const* rows) {
  for (ptrdiff_t p = 0; p < count; ++p) {
    // Source floats are packed three per pixel while the destination has four, so sample 3 of each
    // pixel is never written.
    for (int c = 0; c < 3; ++c) dst[4 * p + c] = BlendSample<T, N>(weights, rows, 3 * p + c);
  }
}

// The walk with the kernels the layout asks for (see LinearRowsWith).
template <class T, int N>
void TapRowsWith(const TapKernels<T, N>& k, const void* src, void* dst, int32_t srcStep,
                 int32_t dstStep, int32_t width, int32_t height, const int32_t* rowOffsets,
                 const int32_t* colOffsets, const float* rowWeights, const float* colWeights,
                 float* const* cachedRows, int32_t pixelStride, int32_t channelCode,
                 bool oneSample) {
  float* cached[N];
  // The walk gets a local array of N pointers rather than the caller's const one.
  std::copy(cachedRows, cachedRows + N, cached);
  // -1 matches no row index, so no row is skipped until blend2 has run.
  int32_t blendedAhead = -1;
  WalkRows<N, kFirstTap<N>>(
      static_cast<const T*>(src), static_cast<T*>(dst), srcStep, dstStep, height, rowOffsets,
      cached,
      [&](const T* row, float* out) {
        // The cached row holds width x samples floats: one, three (at pixelStride 3 or 4) or four
        // per pixel.
        if (oneSample) {
          k.filterC1(row, width, colOffsets, colWeights, out);
        } else if (channelCode == kChannels3) {
          k.filterC3(row, width, pixelStride, colOffsets, colWeights, out);
        } else {
          k.filterC4(row, width, colOffsets, colWeights, out);
        }
      },
      [&](T* out, int32_t i, float* const* window) {
        if (i == blendedAhead) return;  // blended with the row before it
        const float* w = rowWeights + static_cast<ptrdiff_t>(N) * i;
        // When the pixel stride equals the sample count, the samples are contiguous and a row is
        // width x channelCode samples. Otherwise blendAC4 writes the first three of every four
        // samples.
        if (oneSample || pixelStride == channelCode) {
          const int32_t count = oneSample ? width : width * channelCode;
          // The next row on the same source rows (enlargements have many)
          // is blended now, the cached rows read once for both.
          if (i + 1 < height && rowOffsets[i + 1] == rowOffsets[i]) {
            // Equal row offsets mean the same window of cached rows. Row i + 1's weights follow at
            // w + N, and blendedAhead makes the next call return at once.
            k.blend2(out, out + dstStep, count, w, w + N, window);
            blendedAhead = i + 1;
          } else {
            k.blend(out, count, w, window);
          }
        } else {
          k.blendAC4(out, width, w, window);
        }
      });
}

template <class T, int N>
void TapRows(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
             int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
             const float* rowWeights, const float* colWeights, float* const* cached,
             int32_t pixelStride, int32_t channelCode) {
  // These are the reference kernels with several samples per pixel; pixelStride and channelCode
  // choose the filter and the blend as above.
  TapRowsWith<T, N>(kTapReferenceKernels<T, N>, src, dst, srcStep, dstStep, width, height,
                    rowOffsets, colOffsets, rowWeights, colWeights, cached, pixelStride,
                    channelCode, false);
}

template <class T, int N>
void TapRowsC1(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t width,
               int32_t height, const int32_t* rowOffsets, const int32_t* colOffsets,
               const float* rowWeights, const float* colWeights, float* const* cached, int32_t,
               int32_t) {
  // The call is forced to one sample per pixel (stride 1, code 1), and the caller's last two
  // arguments go unused.
  TapRowsWith<T, N>(kTapReferenceKernels<T, N>, src, dst, srcStep, dstStep, width, height,
                    rowOffsets, colOffsets, rowWeights, colWeights, cached, 1, 1, true);
}

namespace {

// The distinct source indices of one pixel's N taps along an axis, ascending,
// each with the sum of the weights of the taps that fall on it.
template <int N>
struct MergedTaps {
  // The number of entries used in index and weight, at most N.
  int count = 0;
  ptrdiff_t index[N];
  double weight[N];

  MergedTaps(ptrdiff_t base, int32_t size, const float* weights) {
    // Clamping to the edge sends runs of taps to the same index, and since the indices never
    // decrease, only the last entry needs checking. With size 10, N = 4 and base -3, base becomes
    // -1 and taps -2 .. 1 become 0, 0, 0, 1, giving index 0 with w0 + w1 + w2 and index 1 with w3.
    base = std::clamp<ptrdiff_t>(base, -1, size - 1);
    for (int k = 0; k < N; ++k) {
      const ptrdiff_t at = std::clamp<ptrdiff_t>(base + kFirstTap<N> + k, 0, size - 1);
      if (count > 0 && index[count - 1] == at) {
        weight[count - 1] += weights[k];
      } else {
        index[count] = at;
        weight[count++] = weights[k];
      }
    }
  }
};

template <class T, int N>
void TapBorder(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcW, int32_t srcH,
               int32_t dstW, int32_t dstH, const int32_t* rowOffsets, const int32_t* colOffsets,
               const float* rowWeights, const float* colWeights, int32_t Tk, int32_t Bk, int32_t Lk,
               int32_t Rk, int32_t stride, int32_t samples) {
  const ptrdiff_t ss = srcStep, ds = dstStep, px = stride;
  auto pixel = [&](ptrdiff_t r, ptrdiff_t c) {
    // Offsets are in elements, so dividing by the row step or the pixel stride gives the base row
    // and column; each pixel recomputes both merged sets.
    const MergedTaps<N> rows(rowOffsets[r] / ss, srcH, rowWeights + N * r);
    const MergedTaps<N> cols(colOffsets[c] / px, srcW, colWeights + N * c);
    T* out = dst + r * ds + c * px;
    for (ptrdiff_t k = 0; k < samples; ++k) {
      double v = 0;
      for (int i = 0; i < rows.count; ++i) {
        const T* row = src + rows.index[i] * ss + k;
        double h = 0;
        // Each merged row is summed across the merged columns in double and then weighted, with no
        // float rounding between the passes, unlike the cached rows of the interior.
        for (int j = 0; j < cols.count; ++j) h += row[cols.index[j] * px] * cols.weight[j];
        v += h * rows.weight[i];
      }
      out[k] = TapResult<T>(v);
    }
  };
  auto band = [&](int32_t rowFrom, int32_t rowTo, int32_t colFrom, int32_t colTo) {
    for (ptrdiff_t r = rowFrom; r < rowTo; ++r) {
      for (ptrdiff_t c = colFrom; c < colTo; ++c) pixel(r, c);
    }
  };
  // The middle band ends no earlier than Tk, so top and bottom never overlap: dstH = 3 with Tk =
  // Bk = 2 gives top rows 0 and 1 and bottom row 2 only.
  const int32_t middleTo = std::max(Tk, dstH - Bk);
  band(0, Tk, 0, dstW);                               // top
  // The left band stops at dstW and the right one starts no earlier than Lk, so dstW = 3 with Lk =
  // Rk = 2 writes columns 0 and 1 on the left and column 2 on the right.
  band(Tk, middleTo, 0, std::min(Lk, dstW));          // left
  band(Tk, middleTo, std::max(dstW - Rk, Lk), dstW);  // right
  band(middleTo, dstH, 0, dstW);                      // bottom
}

}  // namespace

template <class T, int N>
void TapBorderPass<T, N>::Pixels(const T* src, T* dst, int32_t srcStep, int32_t dstStep,
                                 int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                                 const int32_t* rowOffsets, const int32_t* colOffsets,
                                 const float* rowWeights, const float* colWeights, int32_t Tk,
                                 int32_t Bk, int32_t Lk, int32_t Rk, int32_t pixelStride,
                                 int32_t channelCode) {
  // Four-sample pixels use stride 4; otherwise three samples are taken at pixelStride, the same
  // split as the interior's.
  const bool four = channelCode == kChannels4;
  TapBorder<T, N>(src, dst, srcStep, dstStep, srcW, srcH, dstW, dstH, rowOffsets, colOffsets,
                  rowWeights, colWeights, Tk, Bk, Lk, Rk, four ? 4 : pixelStride, four ? 4 : 3);
}

template <class T, int N>
void TapBorderPass<T, N>::OneSample(const T* src, T* dst, int32_t srcStep, int32_t dstStep,
                                    int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                                    const int32_t* rowOffsets, const int32_t* colOffsets,
                                    const float* rowWeights, const float* colWeights, int32_t Tk,
                                    int32_t Bk, int32_t Lk, int32_t Rk) {
  TapBorder<T, N>(src, dst, srcStep, dstStep, srcW, srcH, dstW, dstH, rowOffsets, colOffsets,
                  rowWeights, colWeights, Tk, Bk, Lk, Rk, 1, 1);
}

// The definitions live in this file, so each sample type is instantiated here for 4 and 6 taps;
// the header's row-function constants point at these instances.
#define CV_TAPS_FOR(T, N)                                                                         \
  template struct TapReference<T, N>;                                                             \
  template struct TapBorderPass<T, N>;                                                            \
  template void TapRows<T, N>(const void*, void*, int32_t, int32_t, int32_t, int32_t,             \
                              const int32_t*, const int32_t*, const float*, const float*,         \
                              float* const*, int32_t, int32_t);                                   \
  template void TapRowsC1<T, N>(const void*, void*, int32_t, int32_t, int32_t, int32_t,           \
                                const int32_t*, const int32_t*, const float*, const float*,       \
                                float* const*, int32_t, int32_t);                                 \
  template void TapRowsWith<T, N>(const TapKernels<T, N>&, const void*, void*, int32_t, int32_t,  \
                                  int32_t, int32_t, const int32_t*, const int32_t*, const float*, \
                                  const float*, float* const*, int32_t, int32_t, bool);
CV_TAPS_FOR(uint8_t, 4)
CV_TAPS_FOR(uint16_t, 4)
CV_TAPS_FOR(float, 4)
CV_TAPS_FOR(int16_t, 4)
CV_TAPS_FOR(uint8_t, 6)
CV_TAPS_FOR(uint16_t, 6)
CV_TAPS_FOR(float, 6)
CV_TAPS_FOR(int16_t, 6)
#undef CV_TAPS_FOR

}  // namespace cv::imaging
