#pragma once
// The part of the screen that panels leave free: the screen less the edges
// that mapped top-level windows reserve with _NET_WM_STRUT_PARTIAL (or the
// older _NET_WM_STRUT). A window manager works the same area out for its
// clients (_NET_WORKAREA); on a display without one nobody does, and a
// window placed "at the bottom right" would land on the panel.
#include <optional>
#include <string>

namespace cv::platform {

struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// The root window's area less every reserved edge, on `display` ($DISPLAY
// when empty); nullopt when the display cannot be opened.
std::optional<ScreenArea> UnreservedScreenArea(const std::string& display = {});

}  // namespace cv::platform
