#pragma once
// Which key of the keyboard layout in use types which text, so that a
// character from the viewer can be injected as a real key press.
#include <map>
#include <mutex>
#include <string>

#include "platform/input_injector.h"

namespace cv::vidpump {

// Text (the UTF-16 characters one key produces with no modifier) -> scan code.
// A rebuild is published in one step under the lock that every lookup takes,
// so a lookup during a rebuild waits for the complete map.
class U2SMap {
 public:
  // Scan code of a one-character text, 0 when the map has none.
  int Lookup(char16_t c) const;
  void Replace(std::map<std::u16string, int> entries);
  std::map<std::u16string, int> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::u16string, int> map_;
};

// The process's one map, empty until the first build.
U2SMap& GlobalU2SMap();

// Rebuilds `map` for `current_layout`: each text maps to the last scan code,
// in ascending order, that produces it.
void CreateU2SMapping(platform::KeyboardLayouts& layouts, platform::KeyboardLayoutId current_layout, U2SMap& map);

// KeyboardLayoutThread's work, one step at a time.
class KeyboardLayoutWatcher {
 public:
  KeyboardLayoutWatcher(platform::KeyboardLayouts& layouts, U2SMap& map) : layouts_(layouts), map_(map) {}
  // Step 1: the layout in use, and its map.
  void Start();
  // Step 2 without the sleep: when the layout in use is not CurrentLayout,
  // store it and rebuild.
  void Poll();
  platform::KeyboardLayoutId CurrentLayout() const { return current_layout_; }

 private:
  platform::KeyboardLayouts& layouts_;
  U2SMap& map_;
  platform::KeyboardLayoutId current_layout_ = 0;
};

inline constexpr int kLayoutPollMs = 2400;

// Thread routine, started by main only when UnicodeKeys is on. Runs for the
// life of the process; returns only when the display cannot be opened.
void KeyboardLayoutThread();

}  // namespace cv::vidpump
