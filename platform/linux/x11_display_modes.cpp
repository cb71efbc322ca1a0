/*
 * Lists, reads and changes the mode of the primary output through XRandR 1.5 or later, and lists
 * monitors. Each operation fetches the current screen resources, picks the output with
 * PrimaryOutput and runs inside an XErrorTrap, so X errors become EIO. EnumMode caches the list
 * from ReadModes and reloads it at index 0. ChangeMode resizes the screen around the CRTC change
 * under a server grab; FromModeId turns a RandR mode into a DisplayMode with its refresh rate.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

// Xlib defines Status as a macro; ours is platform::Status.
#undef Status

#include "platform/display_modes.h"
#include "platform/linux/x11_connection.h"

namespace cv::platform {
namespace {

struct ResourcesFree {
  void operator()(XRRScreenResources* r) const {
    if (r) XRRFreeScreenResources(r);
  }
};
struct OutputFree {
  void operator()(XRROutputInfo* o) const {
    if (o) XRRFreeOutputInfo(o);
  }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const {
    if (c) XRRFreeCrtcInfo(c);
  }
};
struct MonitorsFree {
  void operator()(XRRMonitorInfo* m) const {
    if (m) XRRFreeMonitors(m);
  }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputPtr = std::unique_ptr<XRROutputInfo, OutputFree>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, CrtcFree>;

// Keeps other clients from seeing the screen half reconfigured.
class ServerGrab {
 public:
  // The destructor ungrabs and flushes, so the ungrab reaches the server on every return path.
  explicit ServerGrab(Display* d) : d_(d) { XGrabServer(d_); }
  ~ServerGrab() {
    XUngrabServer(d_);
    XFlush(d_);
  }

 private:
  Display* d_;
};

// A CRTC turned 90 or 270 degrees shows its mode with width and height swapped.
bool Sideways(Rotation rotation) { return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

class X11DisplayConfig final : public DisplayConfig {
 public:
  explicit X11DisplayConfig(x11::DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    const int depth = DefaultDepth(d, DefaultScreen(d));
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
    // bits_per_pixel_ comes from the pixmap format of the default depth; the last matching entry
    // wins.
    for (int i = 0; i < count; ++i) {
      if (formats[i].depth == depth) bits_per_pixel_ = formats[i].bits_per_pixel;
    }
    if (formats) XFree(formats);
  }

  std::optional<DisplayMode> EnumMode(int index) override {
    if (index < 0) return std::nullopt;
    // Mode 0 reads the list afresh; the following numbers walk that list.
    if (index == 0 || !modes_ready_) ReadModes();
    if (static_cast<size_t>(index) >= modes_.size()) return std::nullopt;
    return modes_[index];
  }

  Result<DisplayMode> CurrentMode() override {
    Display* d = display_.get();
    x11::XErrorTrap trap(d);
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root_));
    if (!res) return Result<DisplayMode>::Error(EIO);
    RROutput output = PrimaryOutput(res.get());
    if (output == None) return Result<DisplayMode>::Error(ENODEV);
    OutputPtr info(XRRGetOutputInfo(d, res.get(), output));
    if (!info || info->crtc == None) return Result<DisplayMode>::Error(ENODEV);
    CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), info->crtc));
    if (!crtc || crtc->mode == None) return Result<DisplayMode>::Error(ENODEV);
    DisplayMode mode = FromModeId(res.get(), crtc->mode);
    // Swapped so the size is as seen on the screen.
    if (Sideways(crtc->rotation)) std::swap(mode.width, mode.height);
    auto screen = RootSize();
    // Error() syncs, so errors of every request above count. The screen size is the root window's,
    // which can exceed the mode when several monitors share it.
    if (!screen || trap.Error() != 0) return Result<DisplayMode>::Error(EIO);
    mode.screen_width = screen->first;
    mode.screen_height = screen->second;
    return mode;
  }

  Status ChangeMode(const DisplayMode& wanted) override {
    Display* d = display_.get();
    x11::XErrorTrap trap(d);
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root_));
    if (!res) return Status{EIO};
    RROutput output = PrimaryOutput(res.get());
    if (output == None) return Status{ENODEV};
    OutputPtr info(XRRGetOutputInfo(d, res.get(), output));
    if (!info || info->crtc == None) return Status{ENODEV};
    CrtcPtr crtc(XRRGetCrtcInfo(d, res.get(), info->crtc));
    if (!crtc) return Status{EIO};

    // The output's own mode: by its id, else the first of the wanted size.
    RRMode mode_id = None;
    // A nonzero id is matched first; only then is the first mode of the wanted size taken,
    // whatever its refresh rate.
    for (int i = 0; i < info->nmode && mode_id == None; ++i) {
      if (wanted.mode_id != 0 && info->modes[i] == wanted.mode_id) mode_id = info->modes[i];
    }
    for (int i = 0; i < info->nmode && mode_id == None; ++i) {
      DisplayMode m = FromModeId(res.get(), info->modes[i]);
      if (m.width == wanted.width && m.height == wanted.height) mode_id = info->modes[i];
    }
    if (mode_id == None) return Status{EINVAL};
    DisplayMode chosen = FromModeId(res.get(), mode_id);
    int32_t crtc_width = chosen.width, crtc_height = chosen.height;
    // A rotated CRTC takes the swapped size: 1920x1080 at 90 degrees is 1080 wide and 1920 tall.
    if (Sideways(crtc->rotation)) std::swap(crtc_width, crtc_height);

    // The screen must hold every active CRTC with ours in its new size.
    int32_t need_width = crtc->x + crtc_width, need_height = crtc->y + crtc_height;
    for (int i = 0; i < res->ncrtc; ++i) {
      if (res->crtcs[i] == info->crtc) continue;
      CrtcPtr other(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
      if (!other || other->mode == None) continue;
      need_width = std::max<int32_t>(need_width, other->x + static_cast<int32_t>(other->width));
      need_height = std::max<int32_t>(need_height, other->y + static_cast<int32_t>(other->height));
    }
    // A saved mode brings its screen size back, when that holds everything.
    if (wanted.screen_width >= need_width && wanted.screen_height >= need_height) {
      need_width = wanted.screen_width;
      need_height = wanted.screen_height;
    }
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    XRRGetScreenSizeRange(d, root_, &min_w, &min_h, &max_w, &max_h);
    // Too large for the server gives EINVAL before anything changes; below the minimum is raised
    // to it.
    if (need_width > max_w || need_height > max_h) return Status{EINVAL};
    need_width = std::max(need_width, min_w);
    need_height = std::max(need_height, min_h);

    auto screen = RootSize();
    if (!screen) return Status{EIO};
    const int screen_no = DefaultScreen(d);
    // Keep the physical size's pixel density.
    const double mm_per_px_w = DisplayWidth(d, screen_no) > 0
                                   ? static_cast<double>(DisplayWidthMM(d, screen_no)) / DisplayWidth(d, screen_no)
                                   : 0.2646;
    const double mm_per_px_h = DisplayHeight(d, screen_no) > 0
                                   ? static_cast<double>(DisplayHeightMM(d, screen_no)) / DisplayHeight(d, screen_no)
                                   : 0.2646;
    auto set_screen = [&](int w, int h) {
      XRRSetScreenSize(d, root_, w, h, static_cast<int>(std::lround(w * mm_per_px_w)),
                       static_cast<int>(std::lround(h * mm_per_px_h)));
    };
    {
      ServerGrab grab(d);
      // Grow first so the CRTC fits, shrink after it moved to the new mode.
      const int grow_w = std::max(screen->first, need_width);
      const int grow_h = std::max(screen->second, need_height);
      // Grow only when needed: from 1920x1080 to a need of 2560x1440, the screen grows first and
      // needs no second call.
      if (grow_w != screen->first || grow_h != screen->second) set_screen(grow_w, grow_h);
      RROutput outputs_copy[16];
      const int noutput = std::min(crtc->noutput, 16);
      std::copy(crtc->outputs, crtc->outputs + noutput, outputs_copy);
      const Status set =
          SetCrtc(res.get(), info->crtc, crtc->x, crtc->y, mode_id, crtc->rotation, outputs_copy, noutput);
      // Shrink after the CRTC moved: from 2560x1440 to a need of 1920x1080, only this call runs.
      if (set.ok() && (grow_w != need_width || grow_h != need_height)) set_screen(need_width, need_height);
      if (!set.ok()) {
        // On failure the old size comes back and the error (EBUSY from SetCrtc) is returned.
        if (grow_w != screen->first || grow_h != screen->second) set_screen(screen->first, screen->second);
        return set;
      }
    }
    // Checked after the grab ends, syncing all requests made above.
    if (trap.Error() != 0) return Status{EIO};
    return Status{};
  }

  Result<std::vector<MonitorInfo>> Monitors() override {
    Display* d = display_.get();
    x11::XErrorTrap trap(d);
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(XRRGetMonitors(d, root_, True, &count));
    if (!monitors || trap.Error() != 0) return Result<std::vector<MonitorInfo>>::Error(EIO);
    std::vector<MonitorInfo> list;
    bool any_primary = false;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors.get()[i];
      // right and bottom are x + width and y + height, one past the last pixel.
      list.push_back(MonitorInfo{m.primary != 0, m.x, m.y, m.x + m.width, m.y + m.height});
      any_primary = any_primary || m.primary;
    }
    // X need not name a primary monitor; the system always has one, the
    // one at the origin.
    if (!any_primary) {
      for (auto& m : list) {
        // The monitor holding the pixel at the origin; failing that, the first one.
        if (m.left <= 0 && m.top <= 0 && m.right > 0 && m.bottom > 0) {
          m.primary = true;
          break;
        }
      }
      if (!list.empty() && std::none_of(list.begin(), list.end(), [](auto& m) { return m.primary; })) {
        list.front().primary = true;
      }
    }
    return list;
  }

 private:
  std::optional<std::pair<int32_t, int32_t>> RootSize() {
    Window root_return;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    if (!XGetGeometry(display_.get(), root_, &root_return, &x, &y, &width, &height, &border, &depth)) {
      return std::nullopt;
    }
    return std::pair<int32_t, int32_t>(static_cast<int32_t>(width), static_cast<int32_t>(height));
  }

  // The output modes and the screen act on: RandR's primary, else the first
  // connected output with a CRTC.
  RROutput PrimaryOutput(XRRScreenResources* res) {
    Display* d = display_.get();
    RROutput primary = XRRGetOutputPrimary(d, root_);
    if (primary != None) {
      OutputPtr info(XRRGetOutputInfo(d, res, primary));
      if (info && info->crtc != None) return primary;
    }
    for (int i = 0; i < res->noutput; ++i) {
      OutputPtr info(XRRGetOutputInfo(d, res, res->outputs[i]));
      if (info && info->connection == RR_Connected && info->crtc != None) return res->outputs[i];
    }
    return None;
  }

  DisplayMode FromModeId(XRRScreenResources* res, RRMode id) const;

  // CurrentTime as the timestamp; any status other than success becomes EBUSY.
  Status SetCrtc(XRRScreenResources* res, RRCrtc crtc, int x, int y, RRMode mode, Rotation rotation, RROutput* outputs,
                 int noutput) {
    const Status result{XRRSetCrtcConfig(display_.get(), res, crtc, CurrentTime, x, y, mode, rotation, outputs,
                                         noutput) == RRSetConfigSuccess
                            ? 0
                            : EBUSY};
    return result;
  }

  void ReadModes() {
    modes_.clear();
    // Set before the fetch, so a failed read leaves an empty list cached until index 0 asks again.
    modes_ready_ = true;
    Display* d = display_.get();
    x11::XErrorTrap trap(d);
    ResourcesPtr res(XRRGetScreenResourcesCurrent(d, root_));
    if (!res) return;
    RROutput output = PrimaryOutput(res.get());
    if (output == None) return;
    OutputPtr info(XRRGetOutputInfo(d, res.get(), output));
    if (!info) return;
    for (int i = 0; i < info->nmode; ++i) modes_.push_back(FromModeId(res.get(), info->modes[i]));
    // Any X error drops the whole list.
    if (trap.Error() != 0) modes_.clear();
  }

  x11::DisplayPtr display_;
  Window root_ = 0;
  int bits_per_pixel_ = 0;
  bool modes_ready_ = false;
  std::vector<DisplayMode> modes_;
};

// An id not found in res->modes fills only bits_per_pixel and mode_id.
DisplayMode X11DisplayConfig::FromModeId(XRRScreenResources* res, RRMode id) const {
  DisplayMode mode;
  mode.bits_per_pixel = bits_per_pixel_;
  mode.mode_id = id;
  for (int i = 0; i < res->nmode; ++i) {
    const XRRModeInfo& info = res->modes[i];
    if (info.id != id) continue;
    mode.width = static_cast<int32_t>(info.width);
    mode.height = static_cast<int32_t>(info.height);
    // Zero totals skip the refresh rate instead of dividing by zero.
    if (info.hTotal != 0 && info.vTotal != 0) {
      double v_total = info.vTotal;
      if (info.modeFlags & RR_DoubleScan) v_total *= 2;
      if (info.modeFlags & RR_Interlace) v_total /= 2;
      // Example: dot clock 148500000 over 2200 by 1125 gives 60 Hz; double scan doubles vTotal,
      // interlace halves it.
      mode.refresh_hz = static_cast<int32_t>(std::lround(static_cast<double>(info.dotClock) / (info.hTotal * v_total)));
    }
    break;
  }
  return mode;
}

}  // namespace

Result<std::unique_ptr<DisplayConfig>> DisplayConfig::Open(const std::string& display) {
  x11::DisplayPtr connection = x11::OpenDisplay(display);
  if (!connection) return Result<std::unique_ptr<DisplayConfig>>::Error(ENODEV);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Extension absent or older than 1.5 gives ENOTSUP; a display that cannot be opened gives
  // ENODEV.
  if (!XRRQueryExtension(connection.get(), &event_base, &error_base) ||
      !XRRQueryVersion(connection.get(), &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
    return Result<std::unique_ptr<DisplayConfig>>::Error(ENOTSUP);
  }
  return std::unique_ptr<DisplayConfig>(new X11DisplayConfig(std::move(connection)));
}

}  // namespace cv::platform
