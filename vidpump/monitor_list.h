#pragma once
// The monitors of the virtual desktop, its bounds and the current monitor
// (the primary after every enumeration, another after the viewer's
// previous/next requests).
//
// Threads: the capture loop rebuilds the list while StreamH264Thread moves the
// current index and ControlThread reads the current monitor and its factors.
// Every member locks, and a rebuild enumerates aside and publishes the new
// list in one step, so a reader never sees an empty list or an index outside
// it once the list has been filled.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace cv::platform {
class DisplayConfig;
}

namespace cv::vidpump {

inline constexpr uint32_t kMonitorInfoPrimary = 1;

struct MonitorRect {
  int32_t left, top, right, bottom;  // virtual-desktop coordinates, right/bottom exclusive
  int32_t width, height;
};

struct MonitorFactors {
  float WidthFactor;   // monitor width / virtual width
  float HeightFactor;  // monitor height / virtual height
  float LeftFactor;    // (monitor left - virtual left) / virtual width
  float TopFactor;     // (monitor top - virtual top) / virtual height
};

// The plain data of a list; copyable, no lock.
struct MonitorLayout {
  uint32_t current = 0;
  int32_t virtual_left = 0, virtual_top = 0, virtual_right = 0, virtual_bottom = 0;
  int32_t virtual_width = 0, virtual_height = 0;
  std::vector<MonitorRect> monitors;

  void Add(uint32_t flags, int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool SameBounds(const MonitorLayout& other) const;
};

class MonitorList {
 public:
  void Clear();
  // Appends the display's monitors (flags kMonitorInfoPrimary for the
  // primary). False when they cannot be read (the list is unchanged).
  bool Enumerate(platform::DisplayConfig& display);
  void Add(uint32_t flags, int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Clear and Enumerate as one step: readers see the old or the new list.
  // When the display cannot be read the old list stays.
  bool Rebuild(platform::DisplayConfig& display);
  // True when the current monitor is not width x height, or when the virtual
  // bounds changed (the list is then rebuilt and the primary is current).
  bool HasChanged(platform::DisplayConfig& display, int32_t width, int32_t height);

  // The viewer's monitor requests: (current + count -/+ 1) mod count.
  void SelectPrevious();
  void SelectNext();

  MonitorRect Current() const;  // all zero while the list is empty
  uint32_t CurrentIndex() const;
  size_t Count() const;
  MonitorFactors Factors() const;
  MonitorLayout Snapshot() const;
  bool SameBounds(const MonitorLayout& other) const;

 private:
  mutable std::mutex mutex_;
  MonitorLayout layout_;
};

}  // namespace cv::vidpump
