// deskhost with its window, end to end: the real program, core and pages under a
// private Xvfb with a tray host (trayer), a PulseAudio and a logind (on a
// system bus) of its own, driven
// and observed from outside as a user's tools see it (xdotool, xwininfo,
// xprop, ss), with the test viewer as the remote side. Screenshots go to
// $CV_SCREENSHOT_DIR for a person to look at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/desktop/fake_logind.h"
#include "tests/support/desktop/showing_desktop_standin.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_ports.h"
#include "tests/support/wait_until.h"

namespace cv::test {
namespace {

constexpr const char* kPassword = "secret12";
constexpr const char* kTitle = "Corvantel\u00ae Vuruze";
constexpr int kScreenW = 1280, kScreenH = 800;
constexpr int kPanelHeight = 24;  // trayer's, at the bottom edge

// The conditions run X tools and ss: asked every 100 ms, not more often.
template <typename F>
bool WaitFor(F condition, int timeout_ms, int step_ms = 100) {
  return WaitUntil(condition, timeout_ms, step_ms);
}

struct Geometry {
  long id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
};

class WindowEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DeskhostOptions options;
    options.display_width = kScreenW;
    options.display_height = kScreenH;
    options.program = "deskhost";
    options.password = kPassword;
    host_ = new DeskhostFixture(options);
    ASSERT_TRUE(host_->error().empty()) << host_->error();
    TempEnv& env = host_->env();
    env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the tray icon over XEmbed
    env.Set("QT_QPA_PLATFORM", std::nullopt);
    pulse_ = new PulseServer();
    if (pulse_->started()) env.Set("PULSE_SERVER", pulse_->address());
    // The session's lock hint comes from a logind of the suite's own.
    logind_ = new FakeLogind(env.root());
    ASSERT_TRUE(logind_->started()) << "no private system bus";
    env.Set("DBUS_SYSTEM_BUS_ADDRESS", logind_->address());
    // The launch target and the lock go to recording stand-ins.
    tools_ = env.Path("tools");
    std::filesystem::create_directories(tools_);
    WriteScript(tools_ + "/xdg-open", "printf '%s\\n' \"$@\" >> '" + env.Path("xdg-open.calls") + "'");
    WriteScript(tools_ + "/lock", "echo locked >> '" + env.Path("lock.calls") + "'");
    env.Set("PATH", tools_ + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    host_->options().hive_lines = {"\"FirstTimeMonitor\" dword 0", "\"ScreenLock\" dword 1",
                                   "\"LockCommand\" sz \"" + tools_ + "/lock\""};
    shots_ = std::getenv("CV_SCREENSHOT_DIR") ? std::getenv("CV_SCREENSHOT_DIR") : env.Path("shots");
    std::filesystem::create_directories(shots_);
  }
  static void TearDownTestSuite() {
    if (host_) host_->Stop();
    delete trayer_;
    trayer_ = nullptr;
    delete pulse_;
    pulse_ = nullptr;
    delete logind_;
    logind_ = nullptr;
    delete host_;
    host_ = nullptr;
  }
  // A test that failed half-way leaves no copy running for the next one.
  void TearDown() override {
    if (host_ && host_->running()) host_->Stop();
  }

  static void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // run.sh's tray host: trayer's panel, reserving its strip.
  static void StartTrayer() {
    const char* source = std::getenv("CV_SOURCE_DIR");
    ASSERT_TRUE(source) << "CV_SOURCE_DIR";
    auto t = platform::ChildProcess::Spawn("tray_host.sh", {}, std::string(source) + "/scripts");
    ASSERT_TRUE(t.ok()) << "the tray host cannot be started";
    trayer_ = new platform::ChildProcess(std::move(*t));
  }
  static DeskhostProcess& Deskhost() { return host_->deskhost(); }
  // deskhost's exit code once it ended by itself, or nullopt.
  static std::optional<int> WaitExit(int timeout_ms) { return host_->WaitExit(timeout_ms); }

  static std::string X(const std::string& args) { return CommandOutput("DISPLAY=" + host_->display() + " " + args); }
  // The number after `label` in xwininfo's text; 0 when it is missing.
  static int Field(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + label.size());
  }
  static Geometry Info(long id) {
    Geometry g;
    g.id = id;
    const std::string text = X("xwininfo -id " + std::to_string(id));
    g.x = Field(text, "Absolute upper-left X:");
    g.y = Field(text, "Absolute upper-left Y:");
    g.w = Field(text, "Width:");
    g.h = Field(text, "Height:");
    g.viewable = text.find("IsViewable") != std::string::npos;
    return g;
  }
  // Windows of our class, with their geometry.
  static std::vector<Geometry> OurWindows() {
    std::vector<Geometry> all;
    std::istringstream ids(X("xdotool search --class CorvantelVuruze"));
    for (long id; ids >> id;) all.push_back(Info(id));
    return all;
  }
  static std::optional<Geometry> MainWindow() {
    for (const Geometry& g : OurWindows())
      if (g.w == 506 && g.h == 366) return g;
    return std::nullopt;
  }
  // The icon docked in the tray host: a small window inside trayer's panel.
  static std::optional<Geometry> TrayIcon() {
    for (const Geometry& g : OurWindows())
      if (g.viewable && g.w <= 32 && g.h <= 32 && g.y >= kScreenH - kPanelHeight) return g;
    return std::nullopt;
  }
  static std::optional<Geometry> Bubble() {
    std::istringstream ids(X("xdotool search --onlyvisible --name '^Bubble$'"));
    long id;
    if (ids >> id) return Info(id);
    return std::nullopt;
  }
  static bool Listening(uint16_t port) {
    return CommandOutput("ss -Hltn 'sport = :" + std::to_string(port) + "'").find("LISTEN") != std::string::npos;
  }
  static bool Listening() { return Listening(host_->port()); }
  static void Click(const Geometry& g, int dx, int dy, int button = 1) {
    X("xdotool mousemove " + std::to_string(g.x + dx) + " " + std::to_string(g.y + dy) + " click " +
      std::to_string(button));
  }
  static void Shot(const std::string& name) {
    const std::string file = shots_ + "/" + name + ".png";
    CommandOutput("DISPLAY=" + host_->display() + " '" + BinPath("deskhost_ui_screenshot") + "' '" + file + "'");
  }
  // The Status page's Start / Turn off button as the screen shows it (RGB
  // bytes, without the pointer); the page sits at (2, 75) in the window.
  static std::string StatusButtonPixels(const Geometry& main) {
    return X("ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size 155x29 -i " + host_->display() + "+" +
             std::to_string(main.x + 2 + 176) + "," + std::to_string(main.y + 75 + 169) +
             " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  }
  // The tests after the first need the tray host it starts.
  // "yes" or "no": the default output's mute as pactl reports it.
  static std::string Muted() {
    const std::string text =
        CommandOutput("PULSE_SERVER='" + pulse_->address() + "' pactl get-sink-mute @DEFAULT_SINK@");
    const size_t at = text.find("Mute: ");
    return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at) - at - 6);
  }
  // How often the lock stand-in ran.
  static int Locks() {
    const std::string calls = ReadFileText(host_->env().Path("lock.calls"));
    return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
  }
  // The hive with the password stored (the fixture writes it at each start).
  static void StorePassword() {
    if (!trayer_) StartTrayer();
    host_->options().password = kPassword;
  }

  static inline DeskhostFixture* host_ = nullptr;
  static inline PulseServer* pulse_ = nullptr;
  static inline FakeLogind* logind_ = nullptr;
  static inline platform::ChildProcess* trayer_ = nullptr;
  static inline std::string tools_, shots_;
};

TEST_F(WindowEndToEndTest, WithoutATrayHostItWaitsThenAFirstPasswordAndANewPortAreTypedIn) {
  host_->options().password.clear();
  ASSERT_TRUE(host_->Launch({}));
  platform::SleepMs(2000);
  EXPECT_FALSE(MainWindow() && MainWindow()->viewable) << "no window before a notification area exists";
  EXPECT_FALSE(Deskhost().Poll()) << "it waits";
  StartTrayer();
  ASSERT_TRUE(WaitFor([] { return MainWindow() && MainWindow()->viewable; }, 10000))
      << "the window appears once the tray host runs";
  const Geometry main = *MainWindow();
  EXPECT_EQ(main.w, 506);
  EXPECT_EQ(main.h, 366);
  EXPECT_NE(X("xprop -id " + std::to_string(main.id) + " WM_CLASS").find("\"CorvantelVuruze\""), std::string::npos);
  EXPECT_NE(X("xprop -id " + std::to_string(main.id) + " _NET_WM_NAME").find(kTitle), std::string::npos);
  EXPECT_TRUE(WaitFor([] { return TrayIcon().has_value(); }, 5000)) << "the icon is docked in the tray host";
  EXPECT_FALSE(Listening()) << "no password: the port stays closed";
  Shot("01-first-run-security-only");

  // The first password, typed twice on the Security page (the page's boxes
  // sit at (2, 75) in the window), then Save and Yes to "start now".
  const std::string main_id = std::to_string(main.id);
  X("xdotool windowfocus --sync " + main_id);
  Click(main, 2 + 167 + 110, 75 + 70 + 11);
  X(std::string("xdotool type --delay 20 ") + kPassword);
  Click(main, 2 + 167 + 110, 75 + 119 + 11);
  X(std::string("xdotool type --delay 20 ") + kPassword);
  Shot("02-first-password-typed");
  Click(main, 2 + 215 + 37, 75 + 163 + 11);
  platform::SleepMs(500);
  X("xdotool key Return");
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000)) << "the port opens with the first password";
  EXPECT_NE(ReadFileText(host_->env().config_home() + "/corvantel-vuruze/user.hive").find(PasswordLine(kPassword)),
            std::string::npos)
      << "the password's hash is stored";

  // Another port typed on the Network page (tab 1003; without an account
  // the port box and Reset sit near the top): it listens, the old one closes.
  const uint16_t new_port = ReservePort();
  Click(main, 303 + 49, 36 + 14);
  Click(main, 2 + 207 + 54, 75 + 76 + 11);
  X("xdotool key ctrl+a BackSpace");
  X("xdotool type --delay 20 " + std::to_string(new_port));
  Shot("03-network-page-new-port");
  Click(main, 2 + 333 + 46, 75 + 76 + 11);
  EXPECT_TRUE(WaitFor([&] { return Listening(new_port); }, 10000)) << "the new port listens";
  EXPECT_TRUE(WaitFor([] { return !Listening(); }, 10000)) << "the old port closes";
  EXPECT_EQ(host_->Stop(), 0);
  EXPECT_FALSE(Listening(new_port));
}

// A desktop without a notification area: after the wait (3 s here, the
// `TrayWaitSeconds` setting) deskhost shows its window and serves, and the
// icon docks once a tray host starts.
TEST_F(WindowEndToEndTest, WithoutATrayHostItServesAfterTheWaitAndDocksWhenOneStarts) {
  delete trayer_;
  trayer_ = nullptr;
  host_->options().password = kPassword;
  const auto lines = host_->options().hive_lines;
  host_->options().hive_lines.push_back("\"TrayWaitSeconds\" dword 3");
  ASSERT_TRUE(host_->Launch({"-h"}));
  host_->options().hive_lines = lines;
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 30000)) << "it serves after the wait";
  ASSERT_TRUE(WaitFor([] { return MainWindow() && MainWindow()->viewable; }, 10000))
      << "the window shows, even from a hidden start: no icon could show it";
  EXPECT_FALSE(TrayIcon().has_value());
  Shot("03a-no-tray-host-window-serves");
  StartTrayer();
  EXPECT_TRUE(WaitFor([] { return TrayIcon().has_value(); }, 15000)) << "the icon docks in the late tray host";
  Shot("03b-tray-host-started-late");
  EXPECT_EQ(host_->Stop(), 0);
}

TEST_F(WindowEndToEndTest, AHiddenStartServesFromTheTrayAndTheMenuTurnsItOffAndOn) {
  StorePassword();
  ASSERT_TRUE(host_->Launch({"-h"}));
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000)) << "the port opens";
  ASSERT_TRUE(WaitFor([] { return TrayIcon().has_value(); }, 5000));
  EXPECT_FALSE(MainWindow() && MainWindow()->viewable) << "started hidden";
  EXPECT_FALSE(Bubble()) << "no bubble";
  Shot("04-hidden-start-tray-only");

  // A left click on the icon shows the window.
  Click(*TrayIcon(), 10, 10);
  ASSERT_TRUE(WaitFor([] { return MainWindow() && MainWindow()->viewable; }, 5000));
  Shot("05-opened-from-tray");

  // Close to the tray asks once (OK closes the box), later only hides.
  const Geometry main = *MainWindow();
  Click(main, 482, 16);
  platform::SleepMs(500);
  Shot("06-close-to-tray-message");
  X("xdotool key Return");
  ASSERT_TRUE(WaitFor([] { return !MainWindow()->viewable; }, 5000));
  EXPECT_NE(
      ReadFileText(host_->env().config_home() + "/corvantel-vuruze/user.hive").find("\"FirstTimeMinimize\" dword 0"),
      std::string::npos);

  // The right-click menu: Open, Turn off, Exit; "Turn off" closes the port.
  Click(*TrayIcon(), 10, 10, 3);
  platform::SleepMs(500);
  Shot("07-tray-menu-running");
  const int locks_before = Locks();
  X("xdotool key Down Down Return");
  EXPECT_TRUE(WaitFor([] { return !Listening(); }, 10000)) << "turned off";
  // The lock command runs detached: it may finish after the port closed.
  EXPECT_TRUE(WaitFor([&] { return Locks() == locks_before + 1; }, 5000))
      << "a stop runs the disconnect sequence, ScreenLock's lock included";
  Click(*TrayIcon(), 10, 10, 3);
  platform::SleepMs(500);
  Shot("08-tray-menu-off-says-turn-on");
  X("xdotool key Down Down Return");
  EXPECT_TRUE(WaitFor([] { return Listening(); }, 10000)) << "turned on again";

  // -x from a second copy ends this one within 5 s.
  const uint64_t asked = platform::MonotonicMs();
  EXPECT_EQ(Deskhost().RunCopy({"-x"}), 0);
  EXPECT_EQ(WaitExit(5000), 0);
  EXPECT_LT(platform::MonotonicMs() - asked, 5000u);
  EXPECT_FALSE(Listening());
}

// The Status page's button turns the server off and on, and its label on
// the screen follows at once: not "Turn off" once the server is off, and
// "Turn off" again once it runs.
TEST_F(WindowEndToEndTest, TheStatusButtonTurnsTheServerOffAndOnAndItsLabelFollows) {
  StorePassword();
  ASSERT_TRUE(host_->Launch({}));
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000));
  ASSERT_TRUE(WaitFor([] { return MainWindow() && MainWindow()->viewable; }, 10000));
  const Geometry main = *MainWindow();
  const auto pointer_away = [&] {
    X("xdotool mousemove " + std::to_string(main.x + 10) + " " + std::to_string(main.y + 100));
  };
  pointer_away();
  // "Turn off" as painted, once two looks agree.
  std::string turn_off;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string now = StatusButtonPixels(main);
        const bool steady = now.size() == 155u * 29 * 3 && now == turn_off;
        turn_off = now;
        return steady;
      },
      10000))
      << "the button's pixels";
  const auto click_and_leave = [&] {
    Click(main, 2 + 176 + 77, 75 + 169 + 14);
    pointer_away();
  };
  click_and_leave();
  ASSERT_TRUE(WaitFor([] { return !Listening(); }, 10000)) << "turned off";
  std::string start;
  EXPECT_TRUE(WaitFor(
      [&] {
        start = StatusButtonPixels(main);
        return start.size() == turn_off.size() && start != turn_off;
      },
      10000))
      << "the button no longer shows \"Turn off\"";
  Shot("08a-status-button-start");
  click_and_leave();
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000)) << "turned on again";
  EXPECT_TRUE(WaitFor([&] { return StatusButtonPixels(main) == turn_off; }, 10000))
      << "the button shows \"Turn off\" again";
  Shot("08b-status-button-turn-off");
  EXPECT_EQ(host_->Stop(), 0);
}

TEST_F(WindowEndToEndTest, AViewerGetsTheBubbleTheTargetOpensAndTheScreenLocksAfter) {
  StorePassword();
  ASSERT_TRUE(host_->Launch({}));
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000));
  ASSERT_TRUE(WaitFor([] { return MainWindow() && MainWindow()->viewable; }, 5000));

  const int locks_before = Locks();
  Viewer viewer("127.0.0.1", host_->port());
  auto request = MakeAuthRequest(kPassword, 640, 480);
  request.client_name = "E2E Viewer";
  request.launch_target = "https://example.com/e2e";
  auto reply = viewer.Authenticate(request);
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
  const uint64_t connected = platform::MonotonicMs();
  // The bubble after about 3 s, sliding up to 5 pixels inside the bottom right.
  ASSERT_TRUE(WaitFor([] { return Bubble().has_value(); }, 6000)) << "the bubble shows";
  EXPECT_GE(platform::MonotonicMs() - connected, 2500u);
  std::optional<Geometry> bubble;
  EXPECT_TRUE(WaitFor(
      [&] {
        bubble = Bubble();
        return bubble && bubble->y + bubble->h + 5 == kScreenH - kPanelHeight;
      },
      3000))
      << "rests 5 pixels above the tray host's panel, which reserves the bottom edge (no window manager here)";
  ASSERT_TRUE(bubble);
  EXPECT_EQ(bubble->x + bubble->w + 5, kScreenW);
  EXPECT_GE(bubble->w, 300);
  EXPECT_EQ(bubble->h, 70);
  EXPECT_NE(X("xprop -id " + std::to_string(bubble->id) + " _NET_WM_WINDOW_OPACITY").find("3368601800"),
            std::string::npos)
      << "200/255 opacity";
  Shot("09-viewer-bubble");
  if (pulse_->started()) {
    EXPECT_TRUE(WaitFor([] { return Muted() == "yes"; }, 5000)) << "muted during the session";
  }
  EXPECT_EQ(ReadFileText(host_->env().Path("xdg-open.calls")), "https://example.com/e2e\n") << "one argument, as sent";

  // The viewer leaves: its session ends (it never opened its links, so the
  // core gives it up), the screen is locked and the bubble goes at once.
  viewer.CloseAll();
  ASSERT_TRUE(WaitFor([&] { return Locks() == locks_before + 1; }, 30000, 50)) << "locked once";
  EXPECT_TRUE(WaitFor([] { return !Bubble(); }, 1000, 50)) << "the bubble goes within a second";
  if (pulse_->started()) {
    EXPECT_TRUE(WaitFor([] { return Muted() == "no"; }, 5000)) << "the mute restored";
  }
  Shot("10-after-viewer");

  // Alt+F1 writes the diagnostic dump; other Alt keys do nothing; Alt+F4 ends.
  const std::string main_id = std::to_string(MainWindow()->id);
  X("xdotool windowfocus --sync " + main_id);
  X("xdotool key alt+F1");
  const std::string state = host_->env().state_home() + "/corvantel-vuruze";
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(state + "/WinInfo.txt"); }, 20000));
  X("xdotool key alt+space alt+x");
  platform::SleepMs(300);
  EXPECT_FALSE(Deskhost().Poll());
  EXPECT_TRUE(MainWindow()->viewable);
  X("xdotool windowfocus --sync " + main_id + " key alt+F4");
  EXPECT_EQ(WaitExit(10000), 0) << "Alt+F4 ends it";
  EXPECT_FALSE(Listening());
}

TEST_F(WindowEndToEndTest, ATerminationSignalStopsTheServerAndEndsTheProgram) {
  StorePassword();
  ASSERT_TRUE(host_->Launch({"-h"}));
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000));
  ::kill(Deskhost().process().pid(), SIGTERM);
  EXPECT_EQ(WaitExit(10000), 0);
  EXPECT_FALSE(Listening());
}

// The session is locked when the server's disconnect sequence runs (here
// the tray's "Turn off": every stop runs it, as a leaving viewer does): the
// desktop is left alone until the user is back, then shown and brought back
// 1.3 s apart.
TEST_F(WindowEndToEndTest, ADisconnectDuringALockRedrawsTheDesktopOnceTheUserIsBack) {
  StorePassword();
  ShowingDesktopStandIn wm(host_->display());
  ASSERT_TRUE(wm.started());
  logind_->SetLocked(true);
  ASSERT_TRUE(host_->Launch({"-h"}));
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000));
  ASSERT_TRUE(WaitFor([] { return TrayIcon().has_value(); }, 5000));

  const int locks_before = Locks();
  Click(*TrayIcon(), 10, 10, 3);
  platform::SleepMs(500);
  X("xdotool key Down Down Return");
  ASSERT_TRUE(WaitFor([] { return !Listening(); }, 10000)) << "turned off";
  ASSERT_TRUE(WaitFor([&] { return Locks() == locks_before + 1; }, 5000)) << "the disconnect sequence ran";
  // It keeps asking (about every 100 ms) and does nothing while locked.
  const int reads = logind_->reads();
  EXPECT_TRUE(WaitFor([&] { return logind_->reads() - reads >= 5; }, 20000)) << "it keeps asking";
  EXPECT_TRUE(wm.Requests().empty()) << "nothing while the session is locked";

  logind_->SetLocked(false);
  ASSERT_TRUE(wm.WaitRequests(1, 3000)) << "the desktop is shown once the user is back";
  EXPECT_NE(X("xprop -root _NET_SHOWING_DESKTOP").find("= 1"), std::string::npos);
  ASSERT_TRUE(wm.WaitRequests(2, 5000)) << "and the windows brought back";
  const auto requests = wm.Requests();
  EXPECT_EQ(requests[0].showing, 1);
  EXPECT_EQ(requests[1].showing, 0);
  const uint64_t apart = requests[1].monotonic_ms - requests[0].monotonic_ms;
  EXPECT_GE(apart, 1250u);
  EXPECT_LE(apart, 2500u);
  EXPECT_NE(X("xprop -root _NET_SHOWING_DESKTOP").find("= 0"), std::string::npos);
  const int reads_idle = logind_->reads();
  platform::SleepMs(500);
  EXPECT_EQ(logind_->reads(), reads_idle) << "no more asking once it is done";

  // On again, then ended: that stop's disconnect sequence finds the session
  // unlocked and leaves the desktop alone.
  Click(*TrayIcon(), 10, 10, 3);
  platform::SleepMs(500);
  X("xdotool key Down Down Return");
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000)) << "turned on again";
  EXPECT_EQ(host_->Stop(), 0);
  EXPECT_TRUE(WaitFor([&] { return Locks() == locks_before + 2; }, 5000)) << "the sequence ran";
  EXPECT_EQ(wm.Requests().size(), 2u);
}

}  // namespace
}  // namespace cv::test
