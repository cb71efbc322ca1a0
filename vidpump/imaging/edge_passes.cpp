// Edge post-passes: the partly covered strips and corners around the window.
#include "vidpump/imaging/edge_passes.h"

#include <cmath>
#include <cstddef>

namespace cv::imaging {
namespace {

// Sample rules, in double precision, limited to 0 .. 255.
inline uint8_t Limit(double v) {
  const double n = std::trunc(v);
  return n <= 0 ? 0 : n >= 255 ? 255 : static_cast<uint8_t>(n);
}

}  // namespace

template <int kPixel, bool kBlend>
void EdgePass(uint8_t* window, int32_t dstStep, int32_t W, int32_t H, double mappedX0,
              double mappedX1, double mappedY0, double mappedY1) {
  // 1. frac(v) = v - trunc(v); the mapped values are never negative.
  auto frac = [](double v) { return v - std::trunc(v); };
  // 2. The coverage of the four outside strips.
  const double wTop = frac(mappedY0) > 1e-10 ? 1 - frac(mappedY0) : 0;
  const double wLeft = frac(mappedX0) > 1e-10 ? 1 - frac(mappedX0) : 0;
  const double wBottom = frac(mappedY1) + 1e-10 < 1 ? frac(mappedY1) : 0;
  const double wRight = frac(mappedX1) + 1e-10 < 1 ? frac(mappedX1) : 0;
  // 3. Pixel (r, c) of the window's coordinates takes pixel (qr, qc) by weight w.
  const ptrdiff_t step = dstStep;
  auto mix = [&](ptrdiff_t r, ptrdiff_t c, ptrdiff_t qr, ptrdiff_t qc, double w) {
    uint8_t* p = window + r * step + c * kPixel;
    const uint8_t* q = window + qr * step + qc * kPixel;
    for (int k = 0; k < 3; ++k) {
      p[k] = kBlend ? Limit(p[k] + (q[k] - p[k]) * w + 0.5000001) : Limit(q[k] * w + 0.5000001);
    }
  };
  // 4. Top row and its corners, bottom row and its corners, left column, right column.
  if (wTop != 0) {
    for (ptrdiff_t c = 0; c < W; ++c) mix(-1, c, 0, c, wTop);
    if (wLeft != 0) mix(-1, -1, 0, 0, wTop * wLeft);
    if (wRight != 0) mix(-1, W, 0, W - 1, wTop * wRight);
  }
  if (wBottom != 0) {
    for (ptrdiff_t c = 0; c < W; ++c) mix(H, c, H - 1, c, wBottom);
    if (wLeft != 0) mix(H, -1, H - 1, 0, wBottom * wLeft);
    if (wRight != 0) mix(H, W, H - 1, W - 1, wBottom * wRight);
  }
  if (wLeft != 0) {
    for (ptrdiff_t r = 0; r < H; ++r) mix(r, -1, r, 0, wLeft);
  }
  if (wRight != 0) {
    for (ptrdiff_t r = 0; r < H; ++r) mix(r, W, r, W - 1, wRight);
  }
}

template void EdgePass<4, true>(uint8_t*, int32_t, int32_t, int32_t, double, double, double,
                                double);
template void EdgePass<4, false>(uint8_t*, int32_t, int32_t, int32_t, double, double, double,
                                 double);
template void EdgePass<3, true>(uint8_t*, int32_t, int32_t, int32_t, double, double, double,
                                double);
template void EdgePass<3, false>(uint8_t*, int32_t, int32_t, int32_t, double, double, double,
                                 double);

}  // namespace cv::imaging
