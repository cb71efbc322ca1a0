#pragma once
// Small owners of X11's sharp edges for the platform code: one display
// connection per object (one thread each), and a trap that turns the X
// errors of one scope into a value instead of the default handler's exit.
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace cv::platform::x11 {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens `name` ($DISPLAY when empty); null when it cannot be opened.
DisplayPtr OpenDisplay(const std::string& name);

// Catches the X errors that this thread's requests cause while it lives.
// Error() syncs with the server first, so every request made before it
// counts. Traps of other threads and other connections are unaffected.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // The first error code seen (0 for none).
  int Error();
  // The same without a round trip, right after a request that waited for
  // its reply: the errors of every request before the reply have been seen
  // by then. Nothing more may be sent in the trap's scope, which then ends
  // without a sync too (a frame's capture makes several such requests).
  int ErrorAfterReply();

 private:
  Display* display_;
  XErrorTrap* outer_;
  int error_ = 0;
  bool synced_ = false;
  friend int TrapHandler(Display*, XErrorEvent*);
};

}  // namespace cv::platform::x11
