// The host window's system effects: the IPv4 address list and its change
// watch (in a private network namespace), detached desktop commands, the
// screen saver held off, nudged and started on a private Xvfb, the session's
// lock hint from a logind of the test's own (or none), and the window
// manager's "show the desktop" mode.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "platform/address_watch.h"
#include "platform/clock.h"
#include "platform/desktop_toggle.h"
#include "platform/detached_command.h"
#include "platform/screen_edges.h"
#include "platform/screen_saver.h"
#include "platform/session_lock.h"
#include "tests/support/desktop/fake_logind.h"
#include "tests/support/desktop/showing_desktop_standin.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace cv::platform {
namespace {

// std::system returns the raw wait status, so any nonzero exit or a death by signal counts as
// failure; all output is discarded.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The whole test process moves into a network namespace of its own (root
// only), so adding addresses touches nothing outside it.
bool PrivateNetwork() {
  // The static runs unshare once per process, and every later call reuses its result, so all tests
  // here share one namespace whose lo is raised once; without root unshare fails and the callers
  // skip.
  static const bool ok = ::unshare(CLONE_NEWNET) == 0 && Shell("ip link set lo up");
  return ok;
}

TEST(AddressListTest, FirstAddressPerInterfaceWithUpAndLoopbackFlags) {
  if (!PrivateNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  // A veth pair: cvv0 gets two addresses in separate /24 networks and cvv1 a link-local one, and
  // both links start down.
  ASSERT_TRUE(Shell("ip link add cvv0 type veth peer name cvv1"));
  ASSERT_TRUE(Shell("ip addr add 10.77.0.1/24 dev cvv0 && ip addr add 10.77.1.1/24 dev cvv0"));
  ASSERT_TRUE(Shell("ip addr add 169.254.3.4/16 dev cvv1"));
  const auto list = ListIpv4Addresses();
  // Returns the first entry with that name, or null when the list has none.
  auto find = [&](const std::string& name) -> const InterfaceAddress* {
    for (const auto& a : list)
      if (a.name == name) return &a;
    return nullptr;
  };
  ASSERT_TRUE(find("lo") && find("cvv0") && find("cvv1"));
  EXPECT_EQ(find("lo")->address, "127.0.0.1");
  EXPECT_TRUE(find("lo")->loopback && find("lo")->up);
  EXPECT_EQ(find("cvv0")->address, "10.77.0.1") << "the first address only";
  EXPECT_FALSE(find("cvv0")->up) << "a link that is down";
  EXPECT_EQ(find("cvv1")->address, "169.254.3.4");
  ASSERT_TRUE(Shell("ip link set cvv0 up && ip link set cvv1 up"));
  bool up = false;
  // Once both ends are up the link may take a moment to report it, so the list is polled every 100
  // ms, 50 times, about 5 s.
  for (int i = 0; i < 50 && !up; ++i, SleepMs(100))
    for (const auto& a : ListIpv4Addresses()) up = up || (a.name == "cvv0" && a.up);
  EXPECT_TRUE(up) << "up and running once both ends are up";
  // Deleting one end of a veth pair removes its peer as well.
  Shell("ip link del cvv0");
}

TEST(AddressWatchTest, AnAddedOrRemovedAddressWakesTheWaitAndCancelEndsIt) {
  if (!PrivateNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  auto watch = AddressWatch::Open();
  ASSERT_TRUE(watch.ok()) << watch.error();
  for (const char* change : {"ip addr add 10.78.0.1/32 dev lo", "ip addr del 10.78.0.1/32 dev lo"}) {
    // Each Wait starts on its own thread before the change is made; the 5 s bound tells a wake
    // from a hang, and true marks a change seen.
    auto woke = std::async(std::launch::async, [&] { return watch->Wait(); });
    ASSERT_TRUE(Shell(change));
    ASSERT_EQ(woke.wait_for(std::chrono::seconds(5)), std::future_status::ready) << change;
    EXPECT_TRUE(woke.get()) << change;
  }
  // With nothing changing the wait must still be pending after 200 ms; Cancel then ends it with
  // false, and every Wait after that returns false at once.
  auto waiting = std::async(std::launch::async, [&] { return watch->Wait(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "nothing changed";
  watch->Cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(watch->Wait()) << "cancelled for good";
}

TEST(DetachedCommandTest, RunsFromPathWithEachArgumentAsItStands) {
  test::TempEnv env;
  const std::string out = env.Path("args");
  // sh -c takes "sh" as $0, so "$@" holds the three arguments that follow; the output shows the
  // space, $HOME and the semicolon each arrived unexpanded.
  ASSERT_TRUE(RunDetached({"sh", "-c", "printf '%s|' \"$@\" > '" + out + "'", "sh", "a b", "$HOME", ";x"}).ok());
  const uint64_t deadline = MonotonicMs() + 5000;
  while (test::ReadFileText(out).empty() && MonotonicMs() < deadline) SleepMs(20);
  EXPECT_EQ(test::ReadFileText(out), "a b|$HOME|;x|");
  EXPECT_EQ(RunDetached({"cv-no-such-program"}).error, ENOENT);
  EXPECT_EQ(RunDetached({}).error, EINVAL);
}

TEST(DetachedCommandTest, SplitsASettingAtBlanksOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> argv;
  } cases[] = {{"loginctl lock-session", {"loginctl", "lock-session"}},
               {"  /opt/lock\t--now  ", {"/opt/lock", "--now"}},
               {"a;b $(c)", {"a;b", "$(c)"}},
               {"   ", {}}};
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.argv) << c.text;
}

TEST(ScreenSaverTest, HeldOffWhileSuspendedNudgedAndStarted) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  auto saver = ScreenSaver::Open(xvfb.display());
  ASSERT_TRUE(saver);
  // Sets a 1 s idle time-out with no cycling on the private display.
  ASSERT_TRUE(Shell("DISPLAY=" + xvfb.display() + " xset s 1 0"));
  // Polls every 100 ms until the deadline, then asks once more so the state at the deadline
  // counts.
  auto running_within = [&](int ms) {
    const uint64_t deadline = MonotonicMs() + ms;
    while (MonotonicMs() < deadline) {
      if (saver->Running()) return true;
      SleepMs(100);
    }
    return saver->Running();
  };
  saver->Suspend(true);
  // Resetting idle time right after suspending means the 2.2 s window covers more than twice the 1
  // s time-out.
  saver->ResetIdle();
  EXPECT_FALSE(running_within(2200)) << "suspended: idle time does not start it";
  saver->Suspend(false);
  EXPECT_TRUE(running_within(4000)) << "released: it starts on idle time";
  saver->NudgeControlKey();
  EXPECT_FALSE(saver->Running()) << "a key press ends it";
  // With the idle time-out off, only Activate can start the saver.
  Shell("DISPLAY=" + xvfb.display() + " xset s off");
  saver->Activate();
  EXPECT_TRUE(running_within(1000));
}

// The lock hint of the session logind resolves for the caller; every bus
// that cannot tell answers "not locked", and soon.
TEST(SessionLockTest, LogindsHintOrNotLockedWhenNothingCanTell) {
  test::TempEnv env;
  {
    // A path nothing listens on gives a system bus address that cannot be reached.
    env.Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + env.Path("no-bus"));
    auto lock = SessionLock::Open();
    EXPECT_FALSE(lock->Locked()) << "no system bus";
  }
  {
    test::FakeLogind bus(env.root(), test::FakeLogind::Mode::kAbsent);
    ASSERT_TRUE(bus.started());
    env.Set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    EXPECT_FALSE(SessionLock::Open()->Locked()) << "no logind on the bus";
  }
  {
    test::FakeLogind logind(env.root(), test::FakeLogind::Mode::kSilent);
    ASSERT_TRUE(logind.started());
    env.Set("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    // Timed so that a logind which never replies cannot hold Locked past 2 s.
    const uint64_t asked = MonotonicMs();
    EXPECT_FALSE(SessionLock::Open()->Locked()) << "a logind that never answers";
    EXPECT_LT(MonotonicMs() - asked, 2000u) << "the question does not wait long";
  }
  // Opened before this logind exists and kept across it, so a single object must reach each bus in
  // turn.
  auto lock = SessionLock::Open();
  {
    test::FakeLogind logind(env.root());
    ASSERT_TRUE(logind.started());
    env.Set("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    logind.SetLocked(true);
    EXPECT_TRUE(lock->Locked());
    logind.SetLocked(false);
    EXPECT_FALSE(lock->Locked());
    logind.SetLocked(true);
    EXPECT_TRUE(lock->Locked());
    // Three Locked calls, three reads on the fake: every call asks again instead of keeping an
    // answer.
    EXPECT_EQ(logind.reads(), 3) << "one connection asks each time";
  }
  EXPECT_FALSE(lock->Locked()) << "the bus went away";
  // No env.Set comes before this one, so Locked has to find the new bus at the address already
  // set.
  test::FakeLogind again(env.root());
  ASSERT_TRUE(again.started());
  again.SetLocked(true);
  EXPECT_TRUE(lock->Locked()) << "a new bus is found again";
}

TEST(DesktopToggleTest, FlipsTheWindowManagersModeAndAsksNothingWithoutOne) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  auto toggle = DesktopToggle::Open(xvfb.display());
  ASSERT_TRUE(toggle);
  // xprop prints "= value" only once the root property holds a value.
  auto showing = [&] { return test::CommandOutput("DISPLAY=" + xvfb.display() + " xprop -root _NET_SHOWING_DESKTOP"); };
  EXPECT_FALSE(toggle->Toggle()) << "no window manager offers the mode";
  EXPECT_EQ(showing().find("= "), std::string::npos) << "and nothing set it";

  test::ShowingDesktopStandIn wm(xvfb.display());
  ASSERT_TRUE(wm.started());
  EXPECT_TRUE(toggle->Toggle());
  ASSERT_TRUE(wm.WaitRequests(1, 5000));
  EXPECT_EQ(wm.Requests()[0].showing, 1) << "the desktop is shown";
  EXPECT_NE(showing().find("= 1"), std::string::npos) << showing();
  EXPECT_TRUE(toggle->Toggle());
  ASSERT_TRUE(wm.WaitRequests(2, 5000));
  EXPECT_EQ(wm.Requests()[1].showing, 0) << "the windows come back";
  EXPECT_NE(showing().find("= 0"), std::string::npos) << showing();
}

// Without a window manager the free area is the screen less the edges that
// mapped top-level windows reserve (the partial property or the older one);
// an unmapped window reserves nothing.
TEST(ScreenEdgesTest, MappedPanelsReserveTheirEdges) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  // With no panels the free area is the whole 1280 by 1024 screen.
  auto bare = UnreservedScreenArea(xvfb.display());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->x, 0);
  EXPECT_EQ(bare->y, 0);
  EXPECT_EQ(bare->width, 1280);
  EXPECT_EQ(bare->height, 1024);

  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  const auto panel = [&](const char* property, std::vector<long> values, bool mapped) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 20, 0, 0, 0);
    XChangeProperty(d, w, XInternAtom(d, property, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    if (mapped) XMapWindow(d, w);
  };
  // Partial strut order is left, right, top, bottom, then start and end pairs; this reserves 30
  // pixels at the bottom over x 1000 to 1279, which still takes the full height: 1024 - 30 = 994.
  panel("_NET_WM_STRUT_PARTIAL", {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 1000, 1279}, true);  // bottom
  // The older property holds only left, right, top and bottom; 40 on the left gives x 40 and width
  // 1280 - 40 = 1240.
  panel("_NET_WM_STRUT", {40, 0, 0, 0}, true);                                        // left
  // A 200-pixel top strut that is never mapped, so y stays 0.
  panel("_NET_WM_STRUT_PARTIAL", {0, 0, 200, 0, 0, 0, 0, 0, 0, 1279, 0, 0}, false);   // top, unmapped
  XSync(d, False);
  auto area = UnreservedScreenArea(xvfb.display());
  XCloseDisplay(d);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->x, 40);
  EXPECT_EQ(area->y, 0);
  EXPECT_EQ(area->width, 1240);
  EXPECT_EQ(area->height, 994);
  // A display that cannot be opened yields an empty result.
  EXPECT_FALSE(UnreservedScreenArea(":9999")) << "no such display";
}

}  // namespace
}  // namespace cv::platform
