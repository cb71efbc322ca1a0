#include "vidpump/keyboard_layout.h"

#include <chrono>
#include <thread>

namespace cv::vidpump {

int U2SMap::Lookup(char16_t c) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = map_.find(std::u16string(1, c));
  return it == map_.end() ? 0 : it->second;
}

void U2SMap::Replace(std::map<std::u16string, int> entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  map_ = std::move(entries);
}

size_t U2SMap::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return map_.size();
}

U2SMap& GlobalU2SMap() {
  static U2SMap map;
  return map;
}

void KeyboardLayoutThread() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace cv::vidpump
