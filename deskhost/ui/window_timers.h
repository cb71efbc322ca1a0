#pragma once
// The main window's timers by number. The window runs 200 and 205 itself;
// its session presenter runs the others (203 is not used).
namespace cv::ui {

enum WindowTimer : int {
  kHideTimer = 200,         // 100 ms, once: hides the window (start hidden)
  kBubbleTimer = 201,       // 3000 ms, once: the connect bubble
  kBubbleHideTimer = 202,   // 50 ms, once: hides the bubble
  kScreenSaverTimer = 204,  // 1000 ms, once: the screen saver again
  kFirewallTimer = 205,     // 5000 ms
  kKeepAwakeTimer = 206,    // 5000 ms
  kDesktopPollTimer = 207,  // 100 ms
  kDesktopWaitTimer = 208,  // 1300 ms, once
};

}  // namespace cv::ui
