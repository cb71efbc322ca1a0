/*
 * Stands in for logind on a private system bus. The constructor starts the bus and, unless
 * kAbsent, a thread that connects, exports the session object, owns logind's name and reports
 * through a promise whether all of that worked. GetLockedHint answers reads from the atomics that
 * the test changes from its own thread. The destructor sets stop_ and joins, and the thread
 * notices within about 50 ms.
 */
#include "tests/support/desktop/fake_logind.h"

#include <systemd/sd-bus.h>

#include <future>
#include <memory>

#include "platform/clock.h"

namespace cv::test {
namespace {

// Counts the read, then replies with locked_ as a D-Bus boolean; userdata is the thread's pair of
// pointers to locked_ and reads_.
int GetLockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                  sd_bus_error*) {
  auto* state = static_cast<std::pair<std::atomic<bool>*, std::atomic<int>*>*>(userdata);
  ++*state->second;
  return sd_bus_message_append(reply, "b", state->first->load() ? 1 : 0);
}

const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LockedHint", "b", GetLockedHint, 0, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeLogind::FakeLogind(const std::string& dir, Mode mode) : bus_(dir) {
  if (!bus_.started()) return;
  if (mode == Mode::kAbsent) {
    started_ = true;
    return;
  }
  // Shared with the thread, so the promise outlives a constructor that stopped waiting.
  auto ready = std::make_shared<std::promise<bool>>();
  auto owned = ready->get_future();
  thread_ = std::thread([this, mode, ready] {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::pair<std::atomic<bool>*, std::atomic<int>*> state{&locked_, &reads_};
    const bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address().c_str()) >= 0 &&
                    sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                    sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1/session/auto",
                                             "org.freedesktop.login1.Session", kSessionVtable, &state) >= 0 &&
                    sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
    ready->set_value(ok);
    while (ok && !stop_) {
      if (mode == Mode::kServing) {
        while (!stop_ && sd_bus_process(bus, nullptr) > 0) {
        }
        sd_bus_wait(bus, 50 * 1000);
      } else {
        platform::SleepMs(50);
      }
    }
    if (slot) sd_bus_slot_unref(slot);
    if (bus) sd_bus_flush_close_unref(bus);
  });
  started_ = owned.wait_for(std::chrono::seconds(10)) == std::future_status::ready && owned.get();
}

FakeLogind::~FakeLogind() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace cv::test
