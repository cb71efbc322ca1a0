#pragma once
// The walk of an N-row window down the interior of a separable resize, shared
// by the row functions of every method. Each source row the window reaches is
// filtered into a cached row once; when the window moves on, only the rows new
// to it are filtered, and the cached rows change roles by pointer.
#include <algorithm>
#include <cstdint>

namespace cv::imaging {

// Destination row i blends the source rows rowOffsets[i] + k * srcStep for
// k = kFirst .. kFirst + N - 1 (all offsets and steps in samples).
// filter(const T* sourceRow, Cached* out) fills a cached row;
// blend(T* destinationRow, int32_t i, Cached* const* window) writes row i
// from the N cached rows in window order. cached: N distinct rows.
template <int N, int kFirst, class T, class Cached, class Filter, class Blend>
void WalkRows(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t height,
              const int32_t* rowOffsets, Cached* const (&cached)[N], Filter&& filter,
              Blend&& blend) {
  const int64_t s = srcStep;
  Cached* window[N];
  std::copy(cached, cached + N, window);
  // Preload the first N - 1 rows of the first window where the loop's first
  // step, a move by one row, expects them.
  const int64_t v0 = rowOffsets[0];
  for (int k = 0; k + 1 < N; ++k) filter(src + v0 + (kFirst + k) * s, window[k + 1]);
  // Less than one row before the first base row, in the direction of the walk.
  int64_t last = s >= 1 ? v0 - 1 : v0 + 1;
  for (int32_t i = 0; i < height; ++i) {
    const int64_t v = rowOffsets[i];
    if (s >= 1 ? v > last : v < last) {
      // The window moved by d rows (at most N count): the rows it kept move
      // to the front, the freed cached rows take the new ones.
      int d = 1;
      for (int m = N; m >= 1; --m) {
        if (s >= 1 ? v - last >= m * s : v - last <= m * s) {
          d = m;
          break;
        }
      }
      std::rotate(window, window + d, window + N);
      for (int k = N - d; k < N; ++k) filter(src + v + (kFirst + k) * s, window[k]);
      last = v;
    }
    blend(dst, i, static_cast<Cached* const*>(window));
    dst += dstStep;
  }
}

}  // namespace cv::imaging
