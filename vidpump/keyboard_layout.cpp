#include "vidpump/keyboard_layout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "vidpump/vidpump_log.h"

namespace cv::vidpump {

int U2SMap::Lookup(char16_t c) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = map_.find(std::u16string(1, c));
  return it == map_.end() ? 0 : it->second;
}

void U2SMap::Replace(std::map<std::u16string, int> entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  map_.swap(entries);
}

std::map<std::u16string, int> U2SMap::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return map_;
}

U2SMap& GlobalU2SMap() {
  // Never destroyed: the program ends with _exit while threads may still look up.
  static U2SMap* map = new U2SMap();
  return *map;
}

void CreateU2SMapping(platform::KeyboardLayouts& layouts, platform::KeyboardLayoutId current_layout, U2SMap& map) {
  using Kind = platform::KeyText::Kind;
  // 1. No layouts: the map stays as it is.
  const std::vector<platform::KeyboardLayoutId> installed = layouts.List();
  if (installed.empty()) return;
  // 2. Activate the layout, or "load" it when the display no longer has it.
  if (std::find(installed.begin(), installed.end(), current_layout) != installed.end()) {
    layouts.Activate(current_layout);
  } else {
    char name[9];
    std::snprintf(name, sizeof(name), "%08x", current_layout);
    layouts.LoadAndActivate();
    CV_LOG(&Logger(), LOG_INFO, "Load Kbd Layout:%s", name);
  }
  // 3. Log the layout in use.
  CV_LOG(&Logger(), LOG_INFO, "Kbd Inut Change to:%08X", current_layout);
  // 4, 5. Built aside and published whole.
  constexpr const char* kLogName = __func__;  // not the lambda's "operator()"
  std::map<std::u16string, int> entries = platform::MapTextToScanCodes(layouts, [](int scan_code, Kind kind) {
    if (kind == Kind::kNoKey) {
      CV_LOG(&Logger(), LOG_DEBUG, "%3d:virtual key = 0\n", scan_code);
    } else if (kind == Kind::kNoText) {
      CV_LOG(&Logger(), LOG_DEBUG, "%3d:unicode = 0\n", scan_code);
    } else {
      CV_LOG(&Logger(), LOG_DEBUG, "%3d:dead-key\n", scan_code);
    }
  });
  map.Replace(std::move(entries));
}

void KeyboardLayoutWatcher::Start() {
  current_layout_ = layouts_.Current();
  CreateU2SMapping(layouts_, current_layout_, map_);
}

void KeyboardLayoutWatcher::Poll() {
  const platform::KeyboardLayoutId in_use = layouts_.Current();
  if (in_use != current_layout_) {
    current_layout_ = in_use;
    CreateU2SMapping(layouts_, current_layout_, map_);
  }
}

void KeyboardLayoutThread() {
  auto layouts = platform::KeyboardLayouts::Open();
  if (!layouts.ok()) {
    CV_LOG(&Logger(), LOG_ERROR, "no keyboard layouts: %d", layouts.error());
    return;
  }
  KeyboardLayoutWatcher watcher(**layouts, GlobalU2SMap());
  // 1. Map the layout in use now.
  watcher.Start();
  // 2. Rebuild the map whenever the layout changes.
  for (;;) {
    watcher.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(kLayoutPollMs));
  }
}

}  // namespace cv::vidpump
