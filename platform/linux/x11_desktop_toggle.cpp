/*
 * Toggles the window manager's show-desktop mode on its own X connection. Toggle checks that
 * _NET_SHOWING_DESKTOP appears in the root window's _NET_SUPPORTED list, reads the current state
 * and sends a client message to the root window asking for the opposite. Property reads go through
 * RootProperty inside an error trap.
 */
#include "platform/desktop_toggle.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/linux/x11_connection.h"

namespace cv::platform {
namespace {

class X11DesktopToggle : public DesktopToggle {
 public:
  explicit X11DesktopToggle(x11::DisplayPtr display)
      : display_(std::move(display)),
        supported_(XInternAtom(display_.get(), "_NET_SUPPORTED", False)),
        showing_(XInternAtom(display_.get(), "_NET_SHOWING_DESKTOP", False)) {}

  bool Toggle() override {
    Display* d = display_.get();
    if (!Offered()) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(d);
    event.xclient.message_type = showing_;
    event.xclient.format = 32;
    // 1 asks to show the desktop, 0 to leave that mode.
    event.xclient.data.l[0] = Showing() ? 0 : 1;
    x11::XErrorTrap trap(d);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Error() syncs, so a rejected send is counted; success means the server accepted the event,
    // not that the window manager acted on it.
    return trap.Error() == 0;
  }

 private:
  // The window manager lists the mode among the hints it supports.
  bool Offered() {
    unsigned long count = 0;
    Atom* atoms = static_cast<Atom*>(RootProperty(supported_, XA_ATOM, &count));
    bool found = false;
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == showing_;
    if (atoms) XFree(atoms);
    return found;
  }
  bool Showing() {
    unsigned long count = 0;
    long* value = static_cast<long*>(RootProperty(showing_, XA_CARDINAL, &count));
    // An absent property reads as not showing.
    const bool on = count > 0 && value[0] != 0;
    if (value) XFree(value);
    return on;
  }
  // The root window's 32-bit property of `type`; XFree the result.
  void* RootProperty(Atom property, Atom type, unsigned long* count) {
    Display* d = display_.get();
    Atom actual = None;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    *count = 0;
    x11::XErrorTrap trap(d);
    // At most 1024 items; a wrong type or a format other than 32 gives null and a count of 0.
    if (XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 1024, False, type, &actual, &format, count, &after,
                           &data) != Success ||
        actual != type || format != 32) {
      if (data) XFree(data);
      *count = 0;
      return nullptr;
    }
    return data;
  }

  x11::DisplayPtr display_;
  Atom supported_;
  Atom showing_;
};

}  // namespace

std::unique_ptr<DesktopToggle> DesktopToggle::Open(const std::string& display) {
  auto d = x11::OpenDisplay(display);
  if (!d) return nullptr;
  return std::make_unique<X11DesktopToggle>(std::move(d));
}

}  // namespace cv::platform
