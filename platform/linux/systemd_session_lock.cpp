#include "platform/session_lock.h"

#include <systemd/sd-bus.h>

namespace cv::platform {
namespace {

// The UI thread asks while it polls every 100 ms: a bus that hangs must not
// hold it up for long.
constexpr uint64_t kCallTimeoutUs = 250 * 1000;

// logind resolves "auto" for the caller: its own session, else the display
// session of its user.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/auto";

class LogindSessionLock : public SessionLock {
 public:
  ~LogindSessionLock() override { Drop(); }

  bool Locked() override {
    if (!bus_ && !Connect()) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int locked = 0;
    const int r = sd_bus_get_property_trivial(bus_, "org.freedesktop.login1", kSessionPath,
                                              "org.freedesktop.login1.Session", "LockedHint", &error, 'b', &locked);
    sd_bus_error_free(&error);
    if (r < 0) {
      // No logind or no session answers "not locked"; a broken link is
      // made again next time.
      if (sd_bus_is_open(bus_) <= 0) Drop();
      return false;
    }
    return locked != 0;
  }

 private:
  bool Connect() {
    if (sd_bus_open_system(&bus_) < 0) {
      bus_ = nullptr;
      return false;
    }
    sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
    return true;
  }
  void Drop() {
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  }

  sd_bus* bus_ = nullptr;
};

}  // namespace

std::unique_ptr<SessionLock> SessionLock::Open() { return std::make_unique<LogindSessionLock>(); }

}  // namespace cv::platform
