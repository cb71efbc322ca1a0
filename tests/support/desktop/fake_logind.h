#pragma once
// logind for a test: a system bus of the test's own on which the test owns
// logind's name and serves the caller's session ("session/auto") with a
// LockedHint it sets. Programs reach it through
// DBUS_SYSTEM_BUS_ADDRESS=address(). Every wait is bounded.
#include <atomic>
#include <string>
#include <thread>

#include "tests/support/desktop/private_system_bus.h"

namespace cv::test {

class FakeLogind {
 public:
  enum class Mode {
    kServing,  // logind answers
    kSilent,   // the name is owned, but no question is ever answered
    kAbsent,   // the bus runs, nobody owns logind's name
  };
  // The bus's socket goes into `dir`.
  FakeLogind(const std::string& dir, Mode mode = Mode::kServing);
  // Stops serving, then ends the bus.
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // The bus runs and, when serving, the name is owned.
  bool started() const { return started_; }
  std::string address() const { return bus_.address(); }
  void SetLocked(bool locked) { locked_ = locked; }
  // How often LockedHint was read.
  int reads() const { return reads_; }

 private:
  void Serve(Mode mode);

  PrivateSystemBus bus_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> locked_{false};
  std::atomic<int> reads_{0};
  bool started_ = false;
};

}  // namespace cv::test
