#pragma once
// Shared by the input tests of vidpump and ctrlagent: an injector that writes
// down what it is asked to do, a log back end that keeps every record, and
// one display for a whole test binary.
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logger.h"
#include "platform/input_injector.h"
#include "tests/support/x_events/x_event_recorder.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"

namespace cv::test {

class RecordingInjector : public platform::InputInjector {
 public:
  struct Call {
    std::string what;
    std::chrono::steady_clock::time_point when;
  };

  void MoveAbsolute(uint32_t x, uint32_t y) override { Add("move " + N(x) + " " + N(y)); }
  void MoveRelative(int32_t dx, int32_t dy) override { Add("rel " + N(dx) + " " + N(dy)); }
  void Button(platform::MouseButton b, bool down) override {
    Add(std::string("button ") + (b == platform::MouseButton::kLeft ? "L" : "R") + (down ? " down" : " up"));
  }
  void Wheel(int32_t amount) override { Add("wheel " + N(amount)); }
  void HorizontalWheel(int32_t amount) override { Add("hwheel " + N(amount)); }
  platform::Result<platform::PointerPoint> PointerPosition() override { return pointer; }
  platform::DesktopSize Desktop() override { return desktop; }
  bool Key(uint16_t vk, uint8_t scan, bool extended, bool up) override {
    Add("key " + N(vk) + " " + N(scan) + (extended ? " ext" : "") + (up ? " up" : " down"));
    return has_keys;
  }
  bool KeyByScanCode(uint8_t scan, bool extended, bool up) override {
    Add("scan " + N(scan) + (extended ? " ext" : "") + (up ? " up" : " down"));
    return has_keys;
  }
  bool Character(char16_t unit, bool up) override {
    Add("char " + N(unit) + (up ? " up" : " down"));
    return has_keys;
  }

  std::vector<std::string> Whats() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.what);
    return out;
  }

  std::vector<Call> calls;
  platform::PointerPoint pointer{512, 384};
  platform::DesktopSize desktop{1024, 768};
  bool has_keys = true;

 private:
  template <class T>
  static std::string N(T v) {
    return std::to_string(v);
  }
  void Add(std::string what) { calls.push_back({std::move(what), std::chrono::steady_clock::now()}); }
};

// Keeps every record of every level, as the log server would see them.
class CapturingLogger : public CLogger {
 public:
  explicit CapturingLogger(const char* tag) : CLogger(tag) {}
  int Init(const char*) override { return 0; }
  int Write(int level, const char* format, va_list args) override {
    std::lock_guard<std::mutex> lock(mutex());
    const size_t n = FormatRecord(level, format, args);
    records().emplace_back(record_, n);
    return 0;
  }
  static std::vector<std::string>& records() {
    static std::vector<std::string> r;
    return r;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> out;
    out.swap(records());
    return out;
  }
};

// A private environment and a 1024 x 768 Xvfb for the whole binary, with
// DISPLAY pointing at it. Register with AddGlobalTestEnvironment.
class XDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    env = new TempEnv();
    XvfbOptions options;
    options.width = 1024;
    options.height = 768;
    xvfb = new XvfbServer(options);
    if (xvfb->started()) env->Set("DISPLAY", xvfb->display());
  }
  void TearDown() override {
    delete xvfb;
    delete env;
  }
  static inline TempEnv* env = nullptr;
  static inline XvfbServer* xvfb = nullptr;
};

// After a program that was typing characters through spare key codes has
// ended (`presses` are key presses it made): those keys are up and have no
// symbol bound any more.
inline void ExpectSpareKeyCodeGivenBack(XEventRecorder& recorder, const std::vector<RecordedEvent>& presses) {
  ASSERT_FALSE(presses.empty());
  for (const RecordedEvent& press : presses) {
    EXPECT_FALSE(recorder.KeyDown(press.keycode)) << press.keycode << ": the held key came up";
    EXPECT_FALSE(recorder.KeyHasSymbols(press.keycode)) << press.keycode << ": the spare key code is free again";
  }
}

}  // namespace cv::test
