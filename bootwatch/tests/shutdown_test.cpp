// logind's PrepareForShutdown reaches bootwatch over the system bus: here a
// private bus of the test's own, on which the test plays logind.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootwatch/tests/service_fixture.h"
#include "platform/clock.h"
#include "tests/support/desktop/private_system_bus.h"

namespace cv::bootwatch::test {
namespace {

class PrivateBus {
 public:
  explicit PrivateBus(const std::string& dir) : daemon_(dir) {}
  ~PrivateBus() {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  std::string address() const { return daemon_.address(); }

  // Connects, takes logind's name and sends the signal.
  bool SendPrepareForShutdown(bool starting) {
    if (!bus_) {
      if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address().c_str()) < 0 ||
          sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
          sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
        return false;
      }
    }
    return sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                              "b", starting ? 1 : 0) >= 0 &&
           sd_bus_flush(bus_) >= 0;
  }

 private:
  cv::test::PrivateSystemBus daemon_;
  sd_bus* bus_ = nullptr;
};

TEST(Shutdown, PrepareForShutdownAsksTheServerToExitAndStopsTheService) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  ServiceFixture f;
  PrivateBus bus(f.root());
  f.AddConsoleSession();
  f.StartService(false, bus.address());
  ASSERT_TRUE(f.WaitNotify("READY=1")) << f.ServiceLog();
  ASSERT_EQ(f.WaitRecords(1).size(), 1u);

  // A shutdown that is not starting (one that was cancelled) changes nothing.
  ASSERT_TRUE(bus.SendPrepareForShutdown(false));
  platform::SleepMs(500);
  EXPECT_FALSE(f.WaitServiceExit(0));
  EXPECT_EQ(f.Records().size(), 1u);

  ASSERT_TRUE(bus.SendPrepareForShutdown(true));
  EXPECT_TRUE(f.WaitNotify("STOPPING=1")) << f.ServiceLog();
  EXPECT_EQ(f.WaitServiceExit(5000), 0);
  // Asked twice, as the handler and then the end of the run loop each do.
  std::vector<std::string> options;
  for (const auto& r : f.WaitRecords(3)) options.push_back(r.option());
  EXPECT_EQ(options, (std::vector<std::string>{"-s", "-x", "-x"}));
  EXPECT_NE(f.ServiceLog().find("HandlerEx(5)"), std::string::npos);
}

}  // namespace
}  // namespace cv::bootwatch::test
