/*
 * Computes the part of the default screen that docks and panels leave free. It walks the root
 * window's children, reads from each viewable one the left, right, top and bottom widths it
 * reserves, and subtracts the largest per edge. Each call opens its own connection.
 */
#include "platform/screen_edges.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>

#include "platform/linux/x11_connection.h"

namespace cv::platform {
namespace {

// Left, right, top and bottom as the window reserves them: the first four
// cardinals of either property; none when it has neither.
std::array<long, 4> ReservedEdges(Display* d, Window w, Atom partial, Atom full) {
  // The partial property is tried first; the full one only when the partial one is missing or
  // malformed.
  for (Atom property : {partial, full}) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Offset and length count 32-bit units; 12 covers the partial property's values, whose first
    // four mean the same as the full one's.
    const bool read = XGetWindowProperty(d, w, property, 0, 12, False, XA_CARDINAL, &actual, &format, &count, &after,
                                         &data) == Success;
    std::array<long, 4> edges{};
    // With format 32, Xlib hands the values over as longs, so they are copied as longs.
    const bool found = read && actual == XA_CARDINAL && format == 32 && count >= 4;
    if (found) std::copy_n(reinterpret_cast<const long*>(data), 4, edges.begin());
    if (data) XFree(data);
    if (found) return edges;
  }
  return {};
}

}  // namespace

std::optional<ScreenArea> UnreservedScreenArea(const std::string& display) {
  auto connection = x11::OpenDisplay(display);
  if (!connection) return std::nullopt;
  Display* d = connection.get();
  const Window root = DefaultRootWindow(d);
  const int screen_w = DisplayWidth(d, DefaultScreen(d));
  const int screen_h = DisplayHeight(d, DefaultScreen(d));
  const Atom partial = XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False);
  const Atom full = XInternAtom(d, "_NET_WM_STRUT", False);

  std::array<long, 4> reserved{};  // left, right, top, bottom
  x11::XErrorTrap trap(d);         // windows may go while they are read
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &root_back, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      const auto edges = ReservedEdges(d, children[i], partial, full);
      // Negatives count as 0, and each edge takes the maximum, not the sum: panels reserving 30
      // and 40 at the bottom give 40.
      for (size_t e = 0; e < edges.size(); ++e) reserved[e] = std::max(reserved[e], std::max(0L, edges[e]));
    }
    if (children) XFree(children);
  }
  // The result is not used; the area is built from whatever was read.
  trap.Error();
  // Example: on a 1920-wide screen, left 100 and right 50 give x 100 and width 1770; reservations
  // wider than the screen give width 0.
  const long left = std::min<long>(reserved[0], screen_w), top = std::min<long>(reserved[2], screen_h);
  ScreenArea area;
  area.x = static_cast<int>(left);
  area.y = static_cast<int>(top);
  area.width = static_cast<int>(std::max(0L, screen_w - left - reserved[1]));
  area.height = static_cast<int>(std::max(0L, screen_h - top - reserved[3]));
  return area;
}

}  // namespace cv::platform
