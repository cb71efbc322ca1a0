#pragma once
// The walks of the general super-sampling drivers, down the destination rows
// and along the destination pixels, shared by the reference driver and the
// faster 8-bit one so that both weigh the same rows and columns.
#include <cmath>
#include <cstdint>

#include "vidpump/imaging/supersample.h"

namespace cv::imaging {

inline constexpr double kSuperSampleCover = 1e-7;  // covers up to this count as none

inline int64_t SuperSampleFloor(double step) { return static_cast<int64_t>(std::floor(step)); }

inline int64_t SuperSampleClamp(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The row walk for every destination row: add(v, w) adds virtual row v (0 =
// the row at the source pointer; the top missing rows are negative) with
// weight w, end(k) closes destination row k. Returns the last virtual row
// read. Every destination row adds at least one row before its end.
template <class Add, class End>
int64_t SuperSampleWalkRows(const SuperSampleArgs& a, Add&& add, End&& end) {
  const int64_t yFull = SuperSampleFloor(a.yStep);
  int64_t v = -a.topMissing;
  int64_t last = v;
  double yLast = 0;
  for (int32_t k = 0; k < a.dstH; ++k) {
    const double c = k == 0 ? a.firstRowCover : 1 - yLast;
    int64_t n;
    if (c > kSuperSampleCover) {
      add(v, c);
      last = v++;
      const double rem = a.yStep - c;
      n = static_cast<int64_t>(std::floor(rem + kSuperSampleCover));
      yLast = rem - static_cast<double>(n);
    } else {
      n = yFull;
      yLast = a.yStep - static_cast<double>(yFull);
    }
    for (int64_t i = 0; i < n; ++i) {
      add(v, 1.0);
      last = v++;
    }
    if (yLast > kSuperSampleCover) {
      add(v, yLast);  // also the first row of the next destination row
      last = v;
    }
    end(k);
  }
  return last;
}

// The last real source row the walk reads: the last one read less the bottom
// missing ones, never past the source.
inline int64_t SuperSampleLastRealRow(const SuperSampleArgs& a) {
  const int64_t lastRead = SuperSampleWalkRows(
      a, [](int64_t, double) {}, [](int32_t) {});
  return SuperSampleClamp(lastRead - a.bottomMissing, 0, a.srcRows - 1);
}

// The column walk: each call gives the next destination pixel's run of the
// extended row's columns.
class SuperSampleColumnWalk {
 public:
  explicit SuperSampleColumnWalk(const SuperSampleArgs& a)
      : xStep_(a.xStep),
        firstCover_(a.firstColCover),
        xFull_(SuperSampleFloor(a.xStep)),
        extW_(static_cast<int64_t>(a.leftMissing) + a.srcSpanWidth + a.rightMissing) {}

  SuperSampleColumnRun Next() {
    SuperSampleColumnRun r{};
    const double c = first_ ? firstCover_ : 1 - xLast_;
    first_ = false;
    if (c > kSuperSampleCover) {
      const double rem = xStep_ - c;
      r.n = static_cast<int64_t>(std::floor(rem + kSuperSampleCover));
      r.first = c;
      r.col = next_;
      xLast_ = rem - static_cast<double>(r.n);
    } else {  // whole columns from the first one: 0 + x0 is 1 x x0
      r.n = xFull_ - 1;
      r.first = 1;
      r.col = 0;
      xLast_ = xStep_ - static_cast<double>(xFull_);
    }
    next_ = r.col + r.n + 1;
    r.last = xLast_ > kSuperSampleCover && next_ < extW_ ? xLast_ : 0;
    return r;
  }

 private:
  double xStep_, firstCover_;
  int64_t xFull_, extW_;
  double xLast_ = 0;
  int64_t next_ = 0;
  bool first_ = true;
};

// A run's weighted sum of sample s in double, in the run's order (partial
// first column, whole ones, partial last), the columns limited to the
// extended row of extW pixels of P cells.
inline double SuperSampleRunSum(const float* cells, int64_t extW, const SuperSampleColumnRun& r,
                                int32_t s, int32_t P) {
  auto x = [&](int64_t col) {
    return static_cast<double>(cells[(col < extW - 1 ? col : extW - 1) * P + s]);
  };
  double sum = r.first * x(r.col);
  for (int64_t t = 1; t <= r.n; ++t) sum += x(r.col + t);
  if (r.last > 0) sum += r.last * x(r.col + r.n + 1);
  return sum;
}

}  // namespace cv::imaging
