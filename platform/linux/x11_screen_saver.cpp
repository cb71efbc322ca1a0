/*
 * Controls the X screen saver over one connection: suspending it, resetting the idle timer,
 * querying whether it is on, forcing it on, and faking a left-Control press and release through
 * XTest. Open returns nullptr unless both the screen-saver and XTest extensions are present.
 */
#include "platform/screen_saver.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include "platform/linux/x11_connection.h"

namespace cv::platform {
namespace {

class X11ScreenSaver : public ScreenSaver {
 public:
  explicit X11ScreenSaver(x11::DisplayPtr display) : display_(std::move(display)) {}

  void Suspend(bool suspended) override {
    XScreenSaverSuspend(display_.get(), suspended ? True : False);
    // No reply follows, so the buffered request is flushed to reach the server now.
    XFlush(display_.get());
  }
  void ResetIdle() override {
    XResetScreenSaver(display_.get());
    XFlush(display_.get());
  }
  void NudgeControlKey() override {
    Display* d = display_.get();
    const KeyCode code = XKeysymToKeycode(d, XK_Control_L);
    // A keycode of 0 means no key carries left Control, so nothing is sent.
    if (code == 0) return;
    x11::XErrorTrap trap(d);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    // Waits for the server, so any error lands while the trap is in scope.
    XSync(d, False);
  }
  bool Running() override {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return false;
    const bool on =
        XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()), info) && info->state == ScreenSaverOn;
    XFree(info);
    return on;
  }
  void Activate() override {
    XForceScreenSaver(display_.get(), ScreenSaverActive);
    XFlush(display_.get());
  }

 private:
  x11::DisplayPtr display_;
};

}  // namespace

std::unique_ptr<ScreenSaver> ScreenSaver::Open(const std::string& display) {
  auto d = x11::OpenDisplay(display);
  if (!d) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XScreenSaverQueryExtension(d.get(), &event_base, &error_base)) return nullptr;
  if (!XTestQueryExtension(d.get(), &event_base, &error_base, &major, &minor)) return nullptr;
  return std::make_unique<X11ScreenSaver>(std::move(d));
}

}  // namespace cv::platform
