#pragma once
// Which key of the keyboard layout in use types which text, so that a
// character from the viewer can be injected as a real key press.
#include <map>
#include <mutex>
#include <string>

namespace cv::vidpump {

// Text (the UTF-16 characters one key produces with no modifier) -> scan code.
// A rebuild and a lookup exclude one another, so a lookup never sees a half
// built map: it waits for the complete one.
class U2SMap {
 public:
  // Scan code of a one-character text, 0 when the map has none.
  int Lookup(char16_t c) const;
  // Replaces the whole content at once.
  void Replace(std::map<std::u16string, int> entries);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::u16string, int> map_;
};

// The process's one map, empty until the first build.
U2SMap& GlobalU2SMap();

// Thread routine, started by main only when UnicodeKeys is on; never returns.
[[noreturn]] void KeyboardLayoutThread();

}  // namespace cv::vidpump
