// deskhost with its window, end to end: the real program, core and pages under a
// private Xvfb with a tray host (trayer) and a PulseAudio of its own, driven
// and observed from outside as a user's tools see it (xdotool, xwininfo,
// xprop, ss), with the test viewer as the remote side. Screenshots go to
// $CV_SCREENSHOT_DIR for a person to look at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "deskhost/tests/fixture/deskhost_process.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_ports.h"
#include "tests/support/xvfb_server.h"

namespace cv::test {
namespace {

constexpr const char* kPassword = "secret12";
constexpr const char* kTitle = "Corvantel\u00ae Vuruze";
constexpr int kScreenW = 1280, kScreenH = 800;

// A command's standard output (its exit status ignored).
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

template <typename F>
bool WaitFor(F condition, int timeout_ms, int step_ms = 100) {
  const uint64_t deadline = platform::MonotonicMs() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (platform::MonotonicMs() >= deadline) return false;
    platform::SleepMs(step_ms);
  }
}

struct Geometry {
  long id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
};

class WindowEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new TempEnv();
    env_->Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the tray icon over XEmbed
    env_->Set("QT_QPA_PLATFORM", std::nullopt);
    XvfbOptions xo;
    xo.width = kScreenW;
    xo.height = kScreenH;
    xvfb_ = new XvfbServer(xo);
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
    env_->Set("DISPLAY", xvfb_->display());
    pulse_ = new PulseServer();
    if (pulse_->started()) env_->Set("PULSE_SERVER", pulse_->address());
    programs_ = new ProgramDir();
    programs_->AddBuilt("deskhost");
    // The launch target and the lock go to recording stand-ins.
    tools_ = env_->Path("tools");
    std::filesystem::create_directories(tools_);
    WriteScript(tools_ + "/xdg-open", "printf '%s\\n' \"$@\" >> '" + env_->Path("xdg-open.calls") + "'");
    WriteScript(tools_ + "/lock", "echo locked >> '" + env_->Path("lock.calls") + "'");
    env_->Set("PATH", tools_ + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    port_ = ReservePortBlock(4);
    shots_ = std::getenv("CV_SCREENSHOT_DIR") ? std::getenv("CV_SCREENSHOT_DIR") : env_->Path("shots");
    std::filesystem::create_directories(shots_);
  }
  static void TearDownTestSuite() {
    delete deskhost_;
    deskhost_ = nullptr;
    delete trayer_;
    delete programs_;
    delete pulse_;
    delete xvfb_;
    delete env_;
  }

  static void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  static void StartTrayer() {
    auto t = platform::ChildProcess::Spawn(
        "trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "24"},
        "/usr/bin");
    ASSERT_TRUE(t.ok()) << "trayer cannot be started";
    trayer_ = new platform::ChildProcess(std::move(*t));
  }
  static void StartDeskhost(const std::vector<std::string>& args) {
    auto d = platform::ChildProcess::Spawn("deskhost", args, programs_->path());
    ASSERT_TRUE(d.ok());
    deskhost_ = new platform::ChildProcess(std::move(*d));
  }
  static std::optional<int> RunCopy(const std::vector<std::string>& args) {
    auto copy = platform::ChildProcess::Spawn("deskhost", args, programs_->path());
    if (!copy) return std::nullopt;
    auto code = copy->Wait(10000);
    if (!code) copy->Terminate(1000);
    return code;
  }
  static void EndDeskhost() {
    if (!deskhost_) return;
    if (!deskhost_->Poll() && deskhost_->pid() > 0) {
      RunCopy({"-x"});
      if (!deskhost_->Wait(10000)) deskhost_->Terminate(3000);
    }
    delete deskhost_;
    deskhost_ = nullptr;
  }

  static std::string X(const std::string& args) { return Output("DISPLAY=" + xvfb_->display() + " " + args); }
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
      if (g.viewable && g.w <= 32 && g.h <= 32 && g.y >= kScreenH - 24) return g;
    return std::nullopt;
  }
  static std::optional<Geometry> Bubble() {
    std::istringstream ids(X("xdotool search --onlyvisible --name '^Bubble$'"));
    long id;
    if (ids >> id) return Info(id);
    return std::nullopt;
  }
  static bool Listening() {
    return Output("ss -Hltn 'sport = :" + std::to_string(port_) + "'").find("LISTEN") != std::string::npos;
  }
  static void Click(const Geometry& g, int dx, int dy, int button = 1) {
    X("xdotool mousemove " + std::to_string(g.x + dx) + " " + std::to_string(g.y + dy) + " click " +
      std::to_string(button));
  }
  static void Shot(const std::string& name) {
    const std::string file = shots_ + "/" + name + ".png";
    Output("DISPLAY=" + xvfb_->display() + " '" + BinPath("deskhost_ui_screenshot") + "' '" + file + "'");
  }
  // The tests after the first need the tray host it starts.
  // "yes" or "no": the default output's mute as pactl reports it.
  static std::string Muted() {
    const std::string text =
        Output("PULSE_SERVER='" + pulse_->address() + "' pactl get-sink-mute @DEFAULT_SINK@");
    const size_t at = text.find("Mute: ");
    return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at) - at - 6);
  }
  // How often the lock stand-in ran.
  static int Locks() {
    const std::string calls = ReadText(env_->Path("lock.calls"));
    return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
  }
  static void StorePassword() {
    if (!trayer_) StartTrayer();
    WriteUserHive(*env_, {"\"Port\" dword " + std::to_string(port_), PasswordLine(kPassword),
                          "\"FirstTimeMonitor\" dword 0", "\"ScreenLock\" dword 1",
                          "\"LockCommand\" sz \"" + tools_ + "/lock\""});
  }

  static inline TempEnv* env_ = nullptr;
  static inline XvfbServer* xvfb_ = nullptr;
  static inline PulseServer* pulse_ = nullptr;
  static inline ProgramDir* programs_ = nullptr;
  static inline platform::ChildProcess* trayer_ = nullptr;
  static inline platform::ChildProcess* deskhost_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline std::string tools_, shots_;
};

TEST_F(WindowEndToEndTest, WithoutATrayHostItWaitsThenWithoutAPasswordShowsOnlySecurityAndServesNothing) {
  WriteUserHive(*env_, {"\"Port\" dword " + std::to_string(port_)});
  StartDeskhost({});
  platform::SleepMs(2000);
  EXPECT_FALSE(MainWindow() && MainWindow()->viewable) << "no window before a notification area exists";
  EXPECT_FALSE(deskhost_->Poll()) << "it waits";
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
  EndDeskhost();
}

TEST_F(WindowEndToEndTest, AHiddenStartServesFromTheTrayAndTheMenuTurnsItOffAndOn) {
  StorePassword();
  StartDeskhost({"-h"});
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000)) << "the port opens";
  ASSERT_TRUE(WaitFor([] { return TrayIcon().has_value(); }, 5000));
  EXPECT_FALSE(MainWindow() && MainWindow()->viewable) << "started hidden";
  EXPECT_FALSE(Bubble()) << "no bubble";
  Shot("02-hidden-start-tray-only");

  // A left click on the icon shows the window.
  Click(*TrayIcon(), 10, 10);
  ASSERT_TRUE(WaitFor([] { return MainWindow() && MainWindow()->viewable; }, 5000));
  Shot("03-opened-from-tray");

  // Close to the tray asks once (OK closes the box), later only hides.
  const Geometry main = *MainWindow();
  Click(main, 482, 16);
  platform::SleepMs(500);
  Shot("04-close-to-tray-message");
  X("xdotool key Return");
  ASSERT_TRUE(WaitFor([] { return !MainWindow()->viewable; }, 5000));
  EXPECT_NE(ReadText(env_->config_home() + "/corvantel-vuruze/user.hive").find("\"FirstTimeMinimize\" dword 0"),
            std::string::npos);

  // The right-click menu: Open, Turn off, Exit; "Turn off" closes the port.
  Click(*TrayIcon(), 10, 10, 3);
  platform::SleepMs(500);
  Shot("05-tray-menu-running");
  const int locks_before = Locks();
  X("xdotool key Down Down Return");
  EXPECT_TRUE(WaitFor([] { return !Listening(); }, 10000)) << "turned off";
  EXPECT_EQ(Locks(), locks_before + 1) << "a stop runs the disconnect sequence, ScreenLock's lock included";
  Click(*TrayIcon(), 10, 10, 3);
  platform::SleepMs(500);
  Shot("06-tray-menu-off-says-turn-on");
  X("xdotool key Down Down Return");
  EXPECT_TRUE(WaitFor([] { return Listening(); }, 10000)) << "turned on again";

  // -x from a second copy ends this one within 5 s.
  const uint64_t asked = platform::MonotonicMs();
  EXPECT_EQ(RunCopy({"-x"}), 0);
  EXPECT_TRUE(deskhost_->Wait(5000).has_value());
  EXPECT_LT(platform::MonotonicMs() - asked, 5000u);
  EXPECT_FALSE(Listening());
  delete deskhost_;
  deskhost_ = nullptr;
}

TEST_F(WindowEndToEndTest, AViewerGetsTheBubbleTheTargetOpensAndTheScreenLocksAfter) {
  StorePassword();
  StartDeskhost({});
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000));
  ASSERT_TRUE(WaitFor([] { return MainWindow() && MainWindow()->viewable; }, 5000));

  const int locks_before = Locks();
  Viewer viewer("127.0.0.1", port_);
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
        return bubble && bubble->y + bubble->h + 5 == kScreenH;
      },
      3000))
      << "rests 5 pixels above the bottom";
  ASSERT_TRUE(bubble);
  EXPECT_EQ(bubble->x + bubble->w + 5, kScreenW);
  EXPECT_GE(bubble->w, 300);
  EXPECT_EQ(bubble->h, 70);
  EXPECT_NE(X("xprop -id " + std::to_string(bubble->id) + " _NET_WM_WINDOW_OPACITY").find("3368601800"),
            std::string::npos)
      << "200/255 opacity";
  Shot("07-viewer-bubble");
  if (pulse_->started()) {
    EXPECT_TRUE(WaitFor([] { return Muted() == "yes"; }, 5000)) << "muted during the session";
  }
  EXPECT_EQ(ReadText(env_->Path("xdg-open.calls")), "https://example.com/e2e\n") << "one argument, as sent";

  // The viewer leaves: its session ends (it never opened its links, so the
  // core gives it up), the screen is locked and the bubble goes at once.
  viewer.CloseAll();
  ASSERT_TRUE(WaitFor([&] { return Locks() == locks_before + 1; }, 30000, 50)) << "locked once";
  EXPECT_TRUE(WaitFor([] { return !Bubble(); }, 1000, 50)) << "the bubble goes within a second";
  if (pulse_->started()) {
    EXPECT_TRUE(WaitFor([] { return Muted() == "no"; }, 5000)) << "the mute restored";
  }
  Shot("08-after-viewer");

  // Alt+F1 writes the diagnostic dump; other Alt keys do nothing; Alt+F4 ends.
  const std::string main_id = std::to_string(MainWindow()->id);
  X("xdotool windowfocus --sync " + main_id);
  X("xdotool key alt+F1");
  const std::string state = env_->state_home() + "/corvantel-vuruze";
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(state + "/WinInfo.txt"); }, 20000));
  X("xdotool key alt+space alt+x");
  platform::SleepMs(300);
  EXPECT_FALSE(deskhost_->Poll());
  EXPECT_TRUE(MainWindow()->viewable);
  X("xdotool windowfocus --sync " + main_id + " key alt+F4");
  EXPECT_TRUE(deskhost_->Wait(10000).has_value()) << "Alt+F4 ends it";
  EXPECT_FALSE(Listening());
  delete deskhost_;
  deskhost_ = nullptr;
}

TEST_F(WindowEndToEndTest, ATerminationSignalStopsTheServerAndEndsTheProgram) {
  StorePassword();
  StartDeskhost({"-h"});
  ASSERT_TRUE(WaitFor([] { return Listening(); }, 10000));
  ::kill(deskhost_->pid(), SIGTERM);
  EXPECT_TRUE(deskhost_->Wait(10000).has_value());
  EXPECT_FALSE(Listening());
  delete deskhost_;
  deskhost_ = nullptr;
}

}  // namespace
}  // namespace cv::test
