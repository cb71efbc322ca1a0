#include "tests/support/desktop/showing_desktop_standin.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <future>
#include <memory>

#include "platform/clock.h"

namespace cv::test {

ShowingDesktopStandIn::ShowingDesktopStandIn(const std::string& display) {
  auto ready = std::make_shared<std::promise<bool>>();
  auto listed = ready->get_future();
  thread_ = std::thread([this, display, ready] {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
      ready->set_value(false);
      return;
    }
    const Window root = DefaultRootWindow(d);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    Atom showing = XInternAtom(d, "_NET_SHOWING_DESKTOP", False);
    long off = 0;
    // Requests sent to the root window with the substructure masks reach
    // every client that selects either of them.
    XSelectInput(d, root, SubstructureNotifyMask);
    // _NET_SUPPORTED is replaced by a list of one atom.
    XChangeProperty(d, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&showing), 1);
    XChangeProperty(d, root, showing, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&off), 1);
    // XSync puts both properties on the server before started() can report true.
    XSync(d, False);
    ready->set_value(true);
    while (!stop_) {
      // The 50 ms poll bounds how long stop_ goes unseen; XPending then drains everything already
      // queued.
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 50);
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != ClientMessage || event.xclient.message_type != showing) continue;
        // Any nonzero first datum counts as 1: a request carrying 2 is set and recorded as 1.
        long value = event.xclient.data.l[0] != 0 ? 1 : 0;
        XChangeProperty(d, root, showing, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                        1);
        XFlush(d);
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({value, platform::MonotonicMs()});
      }
    }
    XDeleteProperty(d, root, supported);
    XDeleteProperty(d, root, showing);
    XSync(d, False);
    XCloseDisplay(d);
  });
  started_ = listed.wait_for(std::chrono::seconds(10)) == std::future_status::ready && listed.get();
}

ShowingDesktopStandIn::~ShowingDesktopStandIn() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<ShowingDesktopStandIn::Request> ShowingDesktopStandIn::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Polls every 20 ms; a count of 0 returns true at once.
bool ShowingDesktopStandIn::WaitRequests(size_t count, int timeout_ms) const {
  const uint64_t deadline = platform::MonotonicMs() + timeout_ms;
  while (Requests().size() < count) {
    if (platform::MonotonicMs() >= deadline) return false;
    platform::SleepMs(20);
  }
  return true;
}

}  // namespace cv::test
