/*
 * Keeps the virtual desktop's monitor layout behind one mutex. MonitorLayout::Add grows the list
 * and the virtual bounds one rectangle at a time, and MonitorList locks a single MonitorLayout for
 * every read and change. Rebuild and HasChanged fill a fresh layout from the display without the
 * lock and swap it in under the lock, so the display is never queried while the lock is held.
 * Current and Factors read the monitor at the current index, which a primary sets and
 * SelectPrevious/SelectNext rotate.
 */
#include "vidpump/monitor_list.h"

#include <algorithm>

#include "platform/display_modes.h"

namespace cv::vidpump {

void MonitorLayout::Add(uint32_t flags, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  monitors.push_back({left, top, right, bottom, right - left, bottom - top});
  // Only the exact flag value kMonitorInfoPrimary marks the primary; with no primary, current
  // stays where it was.
  if (flags == kMonitorInfoPrimary) current = static_cast<uint32_t>(monitors.size() - 1);
  // The bounds start from 0 (an empty list): the origin lies on the primary.
  virtual_left = std::min(virtual_left, left);
  virtual_top = std::min(virtual_top, top);
  virtual_right = std::max(virtual_right, right);
  virtual_bottom = std::max(virtual_bottom, bottom);
  // Example: (0,0,1920,1080) then (-1280,0,0,1024) gives left -1280, right 1920, width 3200,
  // height 1080.
  virtual_width = virtual_right - virtual_left;
  virtual_height = virtual_bottom - virtual_top;
}

bool MonitorLayout::SameBounds(const MonitorLayout& other) const {
  // Monitor count and current index are not compared, so a reordered list with the same edges
  // counts as unchanged.
  return virtual_left == other.virtual_left && virtual_top == other.virtual_top &&
         virtual_right == other.virtual_right && virtual_bottom == other.virtual_bottom;
}

namespace {

// MonitorEnumProc's part: every monitor the display reports, appended.
bool EnumerateInto(platform::DisplayConfig& display, MonitorLayout& layout) {
  auto monitors = display.Monitors();
  if (!monitors) return false;
  for (const auto& m : *monitors) {
    layout.Add(m.primary ? kMonitorInfoPrimary : 0, m.left, m.top, m.right, m.bottom);
  }
  return true;
}

}  // namespace

void MonitorList::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  layout_ = MonitorLayout{};
}

bool MonitorList::Enumerate(platform::DisplayConfig& display) {
  auto monitors = display.Monitors();
  // The display is read before locking; the monitors are appended to the existing list, which is
  // not cleared.
  if (!monitors) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : *monitors) {
    layout_.Add(m.primary ? kMonitorInfoPrimary : 0, m.left, m.top, m.right, m.bottom);
  }
  return true;
}

void MonitorList::Add(uint32_t flags, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  std::lock_guard<std::mutex> lock(mutex_);
  layout_.Add(flags, left, top, right, bottom);
}

bool MonitorList::Rebuild(platform::DisplayConfig& display) {
  MonitorLayout fresh;
  // An empty enumeration is refused, so a filled list never becomes empty.
  if (!EnumerateInto(display, fresh) || fresh.monitors.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  layout_ = std::move(fresh);
  return true;
}

bool MonitorList::HasChanged(platform::DisplayConfig& display, int32_t width, int32_t height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (layout_.monitors.empty()) return false;
    const MonitorRect& m = layout_.monitors[layout_.current];
    // A size mismatch returns true without rebuilding; the lock is released before the display is
    // queried.
    if (m.width != width || m.height != height) return true;
  }
  MonitorLayout fresh;
  if (!EnumerateInto(display, fresh) || fresh.monitors.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Same bounds keep the old layout, along with the viewer's chosen current index.
  if (layout_.SameBounds(fresh)) return false;
  layout_ = std::move(fresh);
  return true;
}

void MonitorList::SelectPrevious() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto count = static_cast<uint32_t>(layout_.monitors.size());
  // Adding count before subtracting avoids unsigned wrap: current 0 of 3 gives (0+3-1)%3 = 2.
  if (count != 0) layout_.current = (layout_.current + count - 1) % count;
}

void MonitorList::SelectNext() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto count = static_cast<uint32_t>(layout_.monitors.size());
  if (count != 0) layout_.current = (layout_.current + 1) % count;
}

MonitorRect MonitorList::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (layout_.monitors.empty()) return MonitorRect{0, 0, 0, 0, 0, 0};
  return layout_.monitors[layout_.current];
}

uint32_t MonitorList::CurrentIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // This is 0 while the list is empty, even though no monitor exists at that index.
  return layout_.current;
}

size_t MonitorList::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layout_.monitors.size();
}

MonitorFactors MonitorList::Factors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The zero-size guard keeps the divisions below from dividing by zero.
  if (layout_.monitors.empty() || layout_.virtual_width == 0 || layout_.virtual_height == 0) {
    return MonitorFactors{1.0f, 1.0f, 0.0f, 0.0f};
  }
  const MonitorRect& m = layout_.monitors[layout_.current];
  const auto vw = static_cast<float>(layout_.virtual_width);
  const auto vh = static_cast<float>(layout_.virtual_height);
  // Example: a monitor at left 1920, width 1280, in a 3200-wide desktop starting at 0 gives
  // WidthFactor 0.4 and LeftFactor 0.6.
  return MonitorFactors{static_cast<float>(m.width) / vw, static_cast<float>(m.height) / vh,
                        static_cast<float>(m.left - layout_.virtual_left) / vw,
                        static_cast<float>(m.top - layout_.virtual_top) / vh};
}

MonitorLayout MonitorList::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layout_;
}

bool MonitorList::SameBounds(const MonitorLayout& other) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layout_.SameBounds(other);
}

}  // namespace cv::vidpump
