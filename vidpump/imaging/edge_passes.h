#pragma once
// Edge post-passes of a resize with an edge flag: the window holds only the
// pixels the mapped source covers completely; the partly covered pixels just
// outside it take the window's edge pixel by the covered fraction. Blend mixes
// it into the pixel there; fade scales it (as if blended over black). Samples
// 0 to 2 are written, the fourth byte of a 4-byte pixel never.
#include <cstdint>

namespace cv::imaging {

// window: the window's top-left pixel; W x H its size; the mapped extent as
// CheckResizeArgs derived it.
using EdgePassFn = void (*)(uint8_t* window, int32_t dstStep, int32_t W, int32_t H, double mappedX0,
                            double mappedX1, double mappedY0, double mappedY1);

// kPixel bytes per pixel (4 or 3); blend, or fade.
template <int kPixel, bool kBlend>
void EdgePass(uint8_t* window, int32_t dstStep, int32_t W, int32_t H, double mappedX0,
              double mappedX1, double mappedY0, double mappedY1);

inline constexpr EdgePassFn EdgeBlend8uAC4 = EdgePass<4, true>;
inline constexpr EdgePassFn EdgeFade8uAC4 = EdgePass<4, false>;
inline constexpr EdgePassFn EdgeBlend8uC3 = EdgePass<3, true>;
inline constexpr EdgePassFn EdgeFade8uC3 = EdgePass<3, false>;

}  // namespace cv::imaging
