#pragma once
// Size of the primary display as the X server shows it now.
#include <cstdint>
#include <optional>

namespace cv::platform {

struct ScreenSize {
  uint16_t width = 0;
  uint16_t height = 0;
};

// The current mode of the primary output (XRandR: the primary output's CRTC,
// else the first active CRTC, else the screen's own size) of $DISPLAY.
// nullopt when no display can be opened. Opens and closes its own X
// connection, so any thread may call it.
std::optional<ScreenSize> PrimaryScreenSize();

}  // namespace cv::platform
