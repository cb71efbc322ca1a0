#pragma once
// Shell steps the X11 capture and display-mode tests take on their own
// Xvfb: modes a monitor would list, RandR monitors, the pointer position.
// The commands are fixed texts of the tests; DISPLAY names the server.
#include <cstdlib>
#include <string>

namespace cv::test {

inline int RunOn(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

// Lists a WxH mode on Xvfb's output "screen" (as a monitor would list it).
inline bool AddMode(const std::string& display, int width, int height) {
  const std::string name = std::to_string(width) + "x" + std::to_string(height);
  RunOn(display,
        "xrandr --newmode " + name + " 0 " + std::to_string(width) + " 0 0 0 " + std::to_string(height) + " 0 0 0");
  return RunOn(display, "xrandr --addmode screen " + name) == 0;
}

inline bool SetMode(const std::string& display, int width, int height) {
  return RunOn(display, "xrandr --output screen --mode " + std::to_string(width) + "x" + std::to_string(height)) == 0;
}

inline bool MovePointer(const std::string& display, int x, int y) {
  return RunOn(display, "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y)) == 0;
}

// A RandR monitor `name` at x,y of width x height; output "screen" or "none".
inline bool SetMonitor(const std::string& display, const std::string& name, int x, int y, int width, int height,
                       const std::string& output) {
  const std::string geometry = std::to_string(width) + "/" + std::to_string(width / 4) + "x" + std::to_string(height) +
                               "/" + std::to_string(height / 4) + "+" + std::to_string(x) + "+" + std::to_string(y);
  return RunOn(display, "xrandr --setmonitor " + name + " " + geometry + " " + output) == 0;
}

inline void DeleteMonitor(const std::string& display, const std::string& name) {
  RunOn(display, "xrandr --delmonitor " + name);
}

}  // namespace cv::test
