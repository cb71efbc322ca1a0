/*
 * Reports the primary monitor's size through RandR: the CRTC of the primary output, else the first
 * CRTC with an active mode, else the whole default screen, which is also the answer without RandR.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "platform/linux/x11_connection.h"
#include "platform/screen_size.h"

namespace cv::platform {
namespace {

struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
struct OutputFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};

std::optional<ScreenSize> CrtcSize(Display* dpy, XRRScreenResources* res, RRCrtc crtc) {
  if (crtc == None) return std::nullopt;
  std::unique_ptr<XRRCrtcInfo, CrtcFree> info(XRRGetCrtcInfo(dpy, res, crtc));
  // A CRTC with no mode or a zero size drives no monitor.
  if (!info || info->mode == None || info->width == 0 || info->height == 0) return std::nullopt;
  return ScreenSize{static_cast<uint16_t>(info->width), static_cast<uint16_t>(info->height)};
}

}  // namespace

std::optional<ScreenSize> PrimaryScreenSize() {
  // The shared opener installs the error handler: an output or CRTC that
  // goes away during the queries must not end the program.
  x11::DisplayPtr dpy = x11::OpenDisplay({});
  if (!dpy) return std::nullopt;
  Display* d = dpy.get();
  x11::XErrorTrap trap(d);
  const Window root = DefaultRootWindow(d);
  const ScreenSize whole{static_cast<uint16_t>(DisplayWidth(d, DefaultScreen(d))),
                         static_cast<uint16_t>(DisplayHeight(d, DefaultScreen(d)))};

  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return whole;
  // The Current variant returns the server's known configuration without probing outputs again.
  std::unique_ptr<XRRScreenResources, ResourcesFree> res(XRRGetScreenResourcesCurrent(d, root));
  if (!res) return whole;

  const RROutput primary = XRRGetOutputPrimary(d, root);
  if (primary != None) {
    std::unique_ptr<XRROutputInfo, OutputFree> out(XRRGetOutputInfo(d, res.get(), primary));
    if (out) {
      if (auto size = CrtcSize(d, res.get(), out->crtc)) return size;
    }
  }
  // Falls back to the server's CRTC order when there is no primary output or it is off.
  for (int i = 0; i < res->ncrtc; ++i) {
    if (auto size = CrtcSize(d, res.get(), res->crtcs[i])) return size;
  }
  return whole;
}

}  // namespace cv::platform
