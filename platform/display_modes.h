#pragma once
// Display modes and monitors of the X display (XRandR).
//  - A mode is a size of the primary output (the first output with a CRTC
//    when none is marked primary). Bits per pixel are those of the root
//    window's pixel format (32 for depth 24/32, 16 for depth 16); X cannot
//    switch them, so every mode has the current ones.
//  - Monitors are RandR 1.5 monitors (those set with `xrandr --setmonitor`
//    included), in the server's order, rectangles in root coordinates.
// One DisplayConfig owns one X connection: use it from one thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace cv::platform {

struct DisplayMode {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits_per_pixel = 0;
  int32_t refresh_hz = 0;    // rounded; 0 when the mode has no timings
  int32_t fixed_output = 0;  // always 0 (default scaling) on X
  uint64_t mode_id = 0;      // the RandR mode; 0 for a size without a mode
  int32_t screen_width = 0;  // the X screen size with this mode (CurrentMode)
  int32_t screen_height = 0;
  bool valid() const { return width > 0 && height > 0; }
};

struct MonitorInfo {
  bool primary = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right, bottom exclusive
};

class DisplayConfig {
 public:
  // Opens a connection to `display` ($DISPLAY when empty). ENODEV when the
  // display cannot be opened, ENOTSUP when it lacks RandR 1.5.
  static Result<std::unique_ptr<DisplayConfig>> Open(const std::string& display = {});
  virtual ~DisplayConfig() = default;

  // Mode number `index` of the primary output (0, 1, 2, ... in the output's
  // order); nullopt past the last one.
  virtual std::optional<DisplayMode> EnumMode(int index) = 0;
  // The primary output's current mode with the screen size.
  virtual Result<DisplayMode> CurrentMode() = 0;
  // Sets the primary output to `mode` (found by mode_id, or else by size
  // among the output's modes) and resizes the screen to hold every output.
  // A mode saved by CurrentMode restores its screen size too. EINVAL when
  // the output has no such mode; nothing is changed then.
  virtual Status ChangeMode(const DisplayMode& mode) = 0;
  virtual Result<std::vector<MonitorInfo>> Monitors() = 0;
};

}  // namespace cv::platform
