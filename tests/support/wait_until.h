#pragma once
// Waiting for a condition in a test: never for a fixed time (a busy machine
// makes any fixed time wrong), always up to a deadline that is generous.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace cv::test {

// Polls `done` every `step_ms` until it holds; false once `timeout_ms` passed
// without it. `done` is asked once more after the deadline, so a condition
// that became true during the last sleep still counts.
template <class Pred>
bool WaitUntil(Pred&& done, int timeout_ms, int step_ms = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}

// For state that its writers change under `lock` and announce on `changed`:
// waits until `done` (called with `lock` held) holds; false on time-out.
template <class Pred>
bool WaitUntil(std::mutex& lock, std::condition_variable& changed, Pred&& done, int timeout_ms) {
  std::unique_lock<std::mutex> hold(lock);
  return changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), std::forward<Pred>(done));
}

}  // namespace cv::test
