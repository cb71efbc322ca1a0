/*
 * Puts each solid rectangle on the X display as its own override-redirect window whose background
 * pixel is the wanted colour, so the server paints it with no drawing calls. Impl holds the
 * display connection and every window made so far. Clear destroys them all, and the destructor
 * clears before it closes the connection. Fill and Clear both end with XSync, so the change has
 * reached the server when they return.
 */
#include "tests/support/screen_paint/screen_paint.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace cv::test {

struct ScreenPainter::Impl {
  Display* display = nullptr;
  std::vector<Window> windows;
};

ScreenPainter::ScreenPainter(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.c_str());
}

ScreenPainter::~ScreenPainter() {
  Clear();
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool ScreenPainter::ok() const { return impl_->display != nullptr; }

bool ScreenPainter::Fill(int x, int y, int width, int height, uint32_t rgb) {
  Display* d = impl_->display;
  if (!d || width <= 0 || height <= 0) return false;
  const int screen = DefaultScreen(d);
  XColor colour{};
  // X colour channels are 16 bits: multiplying by 257 maps 0..255 onto 0..65535, e.g. 0xFF * 257 =
  // 65535 and 0x80 * 257 = 32896.
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  // When no pixel can be allocated in the default colormap, no window is made and nothing is
  // recorded.
  if (!XAllocColor(d, DefaultColormap(d, screen), &colour)) return false;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = colour.pixel;
  Window w = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                           0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  // Raising puts the new rectangle above every earlier one of this painter.
  XMapRaised(d, w);
  XClearWindow(d, w);
  XSync(d, False);
  impl_->windows.push_back(w);
  return true;
}

void ScreenPainter::Clear() {
  if (!impl_->display) return;
  for (Window w : impl_->windows) XDestroyWindow(impl_->display, w);
  impl_->windows.clear();
  XSync(impl_->display, False);
}

}  // namespace cv::test
