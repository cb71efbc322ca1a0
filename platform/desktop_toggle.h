#pragma once
// The window manager's "show the desktop" mode (EWMH _NET_SHOWING_DESKTOP):
// flipping it hides every window to show the desktop, flipping it back
// brings them again. One display connection per object: use an object on
// one thread only.
#include <memory>
#include <string>

namespace cv::platform {

class DesktopToggle {
 public:
  // Connects to `display` ($DISPLAY when empty); null when it cannot be
  // opened.
  static std::unique_ptr<DesktopToggle> Open(const std::string& display = {});
  virtual ~DesktopToggle() = default;

  // Asks the window manager to flip the mode. false, and nothing is asked,
  // when no window manager offers it (a bare X server has none).
  virtual bool Toggle() = 0;
};

}  // namespace cv::platform
