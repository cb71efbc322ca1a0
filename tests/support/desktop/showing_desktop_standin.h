#pragma once
// The "show the desktop" part of a window manager (EWMH) on a test's X
// display, and no more: it lists _NET_SHOWING_DESKTOP among the supported
// hints on the root window, takes the requests sent to the root window and
// sets the root's _NET_SHOWING_DESKTOP as asked. It redirects nothing, so
// windows map as they do with no window manager. Its own connection and
// thread; every wait is bounded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {

class ShowingDesktopStandIn {
 public:
  struct Request {
    long showing;           // 1: show the desktop, 0: the windows again
    uint64_t monotonic_ms;  // when it came
  };

  explicit ShowingDesktopStandIn(const std::string& display);
  // Stops, and takes the hints off the root window again.
  ~ShowingDesktopStandIn();
  ShowingDesktopStandIn(const ShowingDesktopStandIn&) = delete;
  ShowingDesktopStandIn& operator=(const ShowingDesktopStandIn&) = delete;

  bool started() const { return started_; }
  // The requests so far, in order.
  std::vector<Request> Requests() const;
  // Waits until `count` requests came; false on time-out.
  bool WaitRequests(size_t count, int timeout_ms) const;

 private:
  void Run(const std::string& display);

  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool started_ = false;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace cv::test
