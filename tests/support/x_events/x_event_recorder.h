#pragma once
// An X client for tests that records the input the display delivers: a
// window over the whole screen that holds the keyboard focus and lists every
// key, button and motion event it receives, with the keysym and character
// the key had when it arrived.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {

struct RecordedEvent {
  enum class Type { kKeyPress, kKeyRelease, kButtonPress, kButtonRelease, kMotion };
  Type type;
  int x = 0, y = 0;          // root coordinates
  unsigned button = 0;       // buttons
  unsigned keycode = 0;      // keys
  unsigned long keysym = 0;  // keys, with the event's modifier state applied
  uint32_t character = 0;    // the keysym's Unicode character, 0 for none
  unsigned state = 0;        // modifier and button mask before the event
};

class XEventRecorder {
 public:
  explicit XEventRecorder(const std::string& display);
  ~XEventRecorder();
  XEventRecorder(const XEventRecorder&) = delete;
  XEventRecorder& operator=(const XEventRecorder&) = delete;

  // False when the display could not be opened or the window not shown.
  bool ok() const { return ok_; }

  std::vector<RecordedEvent> Events();
  void Clear();
  // Waits (at most timeout_ms) until `done` holds for the events recorded.
  bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done, int timeout_ms = 5000);
  // Waits until at least `count` events of `type` arrived; returns them.
  std::vector<RecordedEvent> WaitForType(RecordedEvent::Type type, size_t count, int timeout_ms = 5000);
  // Gives the window the keyboard focus again (a test that moved it).
  void Focus();
  // What the server holds now, asked over a connection of its own: whether
  // `keycode` is down, and whether it has any symbol bound.
  bool KeyDown(unsigned keycode);
  bool KeyHasSymbols(unsigned keycode);
  // From now on the keymap is read again only `ms` after each change
  // notice, as a busy client would.
  void DelayMappingReads(int ms) { mapping_delay_ms_ = ms; }

 private:
  void Run();

  struct Connection;
  Connection* conn_ = nullptr;
  bool ok_ = false;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::atomic<int> mapping_delay_ms_{0};
};

// Runs setxkbmap for `display` with `layout` ("us", "de"); true on success.
bool SetKeyboardLayout(const std::string& display, const std::string& layout);

}  // namespace cv::test
