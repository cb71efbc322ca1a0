#include "platform/linux/x11_connection.h"

#include <cstdio>
#include <mutex>

namespace cv::platform::x11 {
namespace {

thread_local XErrorTrap* g_active_trap = nullptr;

}  // namespace

// Installed once for the process. Errors of a thread that holds a trap go to
// the trap; others to stderr, never to Xlib's default handler, which would
// end the program.
int TrapHandler(Display* display, XErrorEvent* event) {
  for (XErrorTrap* trap = g_active_trap; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_ == 0) trap->error_ = event->error_code;
      return 0;
    }
  }
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof(text) - 1);
  std::fprintf(stderr, "X error %d (%s), request %d.%d\n", event->error_code, text, event->request_code,
               event->minor_code);
  return 0;
}

namespace {

void InstallHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(&TrapHandler); });
}

}  // namespace

DisplayPtr OpenDisplay(const std::string& name) {
  InstallHandlerOnce();
  return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(g_active_trap) {
  InstallHandlerOnce();
  g_active_trap = this;
}

XErrorTrap::~XErrorTrap() {
  if (!synced_) XSync(display_, False);
  g_active_trap = outer_;
}

int XErrorTrap::Error() {
  XSync(display_, False);
  return error_;
}

int XErrorTrap::ErrorAfterReply() {
  synced_ = true;
  return error_;
}

}  // namespace cv::platform::x11
