#pragma once
// The display's screen saver and idle timer, for the host's window: kept off
// while a viewer works the PC, nudged and restarted after it leaves. One
// display connection per object: use an object on one thread only.
#include <memory>
#include <string>

namespace cv::platform {

class ScreenSaver {
 public:
  // Connects to `display` ($DISPLAY when empty); null when it cannot be
  // opened or lacks the screen-saver extension.
  static std::unique_ptr<ScreenSaver> Open(const std::string& display = {});
  virtual ~ScreenSaver() = default;

  // true: the saver does not start on idle time (the server lifts this by
  // itself should we die); false: it does again. Nothing is written to the
  // user's settings.
  virtual void Suspend(bool suspended) = 0;
  // Restarts the idle count, as user input would.
  virtual void ResetIdle() = 0;
  // A left Control key pressed and released through the input extension.
  virtual void NudgeControlKey() = 0;
  // Whether the saver shows now.
  virtual bool Running() = 0;
  // Starts the saver now.
  virtual void Activate() = 0;
};

}  // namespace cv::platform
