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

void CreateU2SMapping(platform::KeyboardLayouts& layouts, platform::KeyboardLayoutId current_layout,
                      U2SMap& map) {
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
    LogPrint(&Logger(), LOG_INFO, "(%s) Load Kbd Layout:%s", "CreateU2SMapping", name);
  }
  // 3.
  LogPrint(&Logger(), LOG_INFO, "(%s) Kbd Inut Change to:%08X", "CreateU2SMapping", current_layout);
  // 4, 5. Built aside and published whole.
  std::map<std::u16string, int> entries = platform::MapTextToScanCodes(layouts, [](int scan_code, Kind kind) {
    if (kind == Kind::kNoKey) {
      LogPrint(&Logger(), LOG_DEBUG, "(%s) %3d:virtual key = 0\n", "CreateU2SMapping", scan_code);
    } else if (kind == Kind::kNoText) {
      LogPrint(&Logger(), LOG_DEBUG, "(%s) %3d:unicode = 0\n", "CreateU2SMapping", scan_code);
    } else {
      LogPrint(&Logger(), LOG_DEBUG, "(%s) %3d:dead-key\n", "CreateU2SMapping", scan_code);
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
    LogPrint(&Logger(), LOG_ERROR, "(%s) no keyboard layouts: %d", "KeyboardLayoutThread", layouts.error());
    return;
  }
  KeyboardLayoutWatcher watcher(**layouts, GlobalU2SMap());
  // 1.
  watcher.Start();
  // 2.
  for (;;) {
    watcher.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(kLayoutPollMs));
  }
}

}  // namespace cv::vidpump
