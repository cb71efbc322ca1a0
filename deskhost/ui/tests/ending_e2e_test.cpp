// deskhost with its window, ended while a viewer is on: each way of ending
// (SIGTERM as a logout or systemd sends it, SIGINT, -x from a second copy,
// Alt+F4 on the window) at each point of a session. The program must exit
// 0, leave none of its companions running, give the display back its mode
// and write the core's last record to its log. The suite shares one Xvfb;
// each case starts deskhost anew.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/clock.h"
#include "platform/display_modes.h"
#include "tests/support/case_names.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_tools.h"
#include "tests/support/xvfb_server.h"

namespace cv::test {
namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
// The viewer asks for a mode the display lists, so a real vidpump switches to it.
constexpr int kViewerW = 1024, kViewerH = 768;
constexpr const char* kLastRecord = "==== monitor exit ====";

// Where the session is when deskhost is told to end.
enum class Point {
  kSignedIn,         // accepted, none of its links opened yet
  kWaitingForLinks,  // its video control link open, the rest awaited
  kStreaming,        // the real vidpump sends frames, the display switched
  kEnding,           // the viewer left, its companions are being ended
  kInputOnly,        // an input-only viewer's ctrlagent runs
};
enum class Ending { kSigterm, kSigint, kExitSwitch, kWindowExit };

struct Case {
  std::string what;
  Point point;
  Ending ending;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

// A vidpump that makes its two links (to the port after -p), holds them until
// its control link closes, then takes its time to end, deaf to SIGTERM: the
// session's end lasts while it lingers.
constexpr const char* kLingeringVidpump =
    "trap '' TERM\n"
    "exec 3<>/dev/tcp/127.0.0.1/$2 || exit 254\n"
    "exec 4<>/dev/tcp/127.0.0.1/$2 || exit 254\n"
    "cat <&3 >/dev/null\n"
    "sleep 3\n";

class EndingTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    XvfbOptions xo;
    xo.width = kScreenW;
    xo.height = kScreenH;
    xvfb_ = new XvfbServer(xo);
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
    ASSERT_TRUE(AddMode(xvfb_->display(), kViewerW, kViewerH));
    DeskhostOptions options;
    options.display = xvfb_->display();
    options.program = "deskhost";
    // No tray host: the window shows and serves after a second's wait.
    options.hive_lines = {"\"FirstTimeMonitor\" dword 0", "\"TrayWaitSeconds\" dword 1"};
    host_ = new DeskhostFixture(options);
    TempEnv& env = host_->env();
    env.Set("QT_QPA_PLATFORM", std::nullopt);
    env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + env.Path("no-system-bus"));
    host_->programs().AddCopy(TestToolPath("audpump_standin"), "audpump");
    host_->programs().AddReadyRecorder("ctrlagent", -1);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void TearDown() override {
    // A case that failed half-way leaves nothing behind for the next one.
    if (host_->running()) host_->Stop();
    host_->programs().WaitNoneRunning({"vidpump", "audpump", "ctrlagent"}, 15000);
    SetMode(xvfb_->display(), kScreenW, kScreenH);
  }

  static std::string X(const std::string& args) {
    return CommandOutput("DISPLAY=" + xvfb_->display() + " " + args + " 2>/dev/null");
  }
  // The main window's id (506 x 366 among the windows of our class), or "".
  static std::string MainWindowId() {
    std::istringstream ids(X("xdotool search --onlyvisible --class CorvantelVuruze"));
    for (std::string id; ids >> id;) {
      const std::string info = X("xwininfo -id " + id);
      if (info.find("Width: 506") != std::string::npos && info.find("Height: 366") != std::string::npos) return id;
    }
    return "";
  }
  static int ScreenWidth() {
    auto config = platform::DisplayConfig::Open(xvfb_->display());
    if (!config) return 0;
    auto mode = (*config)->CurrentMode();
    return mode ? mode->width : 0;
  }

  // Brings `viewer` to `point` of its session.
  void Reach(Point point, Viewer& viewer) {
    const uint32_t must = point == Point::kInputOnly ? FEATURE_ORLC_MODE : 0;
    auto reply = viewer.Authenticate(MakeAuthRequest(kDeskhostPassword, kViewerW, kViewerH, 0, must));
    ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
    if (point == Point::kSignedIn) return;
    if (point == Point::kInputOnly) {
      ASSERT_TRUE(WaitUntil([] { return !host_->programs().Running("ctrlagent").empty(); }, 15000, 50));
      return;
    }
    if (point == Point::kWaitingForLinks) {
      ASSERT_TRUE(viewer.OpenVideoControl(10000)) << viewer.error();
      return;
    }
    ASSERT_TRUE(viewer.OpenSessionLinks()) << viewer.error();
    if (point == Point::kStreaming) {
      ASSERT_TRUE(viewer.SendAck());
      ASSERT_TRUE(viewer.ReadFrame(FrameHeaderLayout::kPlain, 20000)) << viewer.error();
      ASSERT_TRUE(WaitUntil([] { return ScreenWidth() == kViewerW; }, 15000, 50)) << "vidpump switched the display";
      return;
    }
    // Ending: the relay runs (the audio format came through), then the
    // viewer leaves and the run ends its companions; vidpump lingers.
    ASSERT_TRUE(viewer.ReadAudioFormat(20000)) << viewer.error();
    viewer.CloseAll();
    ASSERT_TRUE(WaitForText(host_->log_path(), "request to exit media manager", 20000));
  }

  void End(Ending ending) {
    DeskhostProcess& deskhost = host_->deskhost();
    switch (ending) {
      case Ending::kSigterm:
        ::kill(deskhost.process().pid(), SIGTERM);
        break;
      case Ending::kSigint:
        ::kill(deskhost.process().pid(), SIGINT);
        break;
      case Ending::kExitSwitch:
        EXPECT_EQ(deskhost.RunCopy({"-x"}), 0);
        break;
      case Ending::kWindowExit: {
        const std::string id = MainWindowId();
        ASSERT_FALSE(id.empty()) << "the main window shows";
        X("xdotool windowfocus --sync " + id + " key alt+F4");
        break;
      }
    }
  }

  static inline XvfbServer* xvfb_ = nullptr;
  static inline DeskhostFixture* host_ = nullptr;
};

TEST_P(EndingTest, ExitsCleanly) {
  const Case& c = GetParam();
  if (c.point == Point::kEnding) {
    host_->programs().AddScript("vidpump", kLingeringVidpump);
  } else {
    host_->programs().AddBuilt("vidpump");
  }
  // Each run's log on its own.
  std::filesystem::remove(host_->log_path());
  ASSERT_TRUE(host_->Start({}));
  if (c.ending == Ending::kWindowExit) {
    ASSERT_TRUE(WaitUntil([] { return !MainWindowId().empty(); }, 15000, 100)) << "the main window shows";
  }

  Viewer viewer("127.0.0.1", host_->port());
  ASSERT_NO_FATAL_FAILURE(Reach(c.point, viewer));
  ASSERT_NO_FATAL_FAILURE(End(c.ending));
  const std::optional<int> code = host_->WaitExit(30000);
  ASSERT_TRUE(code) << "deskhost did not end:\n" << host_->Log();
  RecordProperty("exit_code", *code);
  EXPECT_EQ(*code, 0) << (*code > 128 ? "killed by signal " + std::to_string(*code - 128) : "") << "\n" << host_->Log();
  EXPECT_TRUE(host_->programs().Running("vidpump").empty()) << "vidpump still runs";
  EXPECT_TRUE(host_->programs().Running("audpump").empty()) << "audpump still runs";
  EXPECT_TRUE(host_->programs().Running("ctrlagent").empty()) << "ctrlagent still runs";
  EXPECT_EQ(ScreenWidth(), kScreenW) << "the display's mode is given back";
  EXPECT_EQ(CountText(host_->log_path(), kLastRecord), 1) << "the log is written to its end";
}

std::vector<Case> AllCases() {
  const std::pair<Point, const char*> points[] = {{Point::kSignedIn, "signed in"},
                                                  {Point::kWaitingForLinks, "waiting for links"},
                                                  {Point::kStreaming, "streaming"},
                                                  {Point::kEnding, "ending"},
                                                  {Point::kInputOnly, "input only"}};
  const std::pair<Ending, const char*> endings[] = {{Ending::kSigterm, "SIGTERM"},
                                                    {Ending::kSigint, "SIGINT"},
                                                    {Ending::kExitSwitch, "x switch"},
                                                    {Ending::kWindowExit, "window Exit"}};
  std::vector<Case> cases;
  for (const auto& [point, point_name] : points)
    for (const auto& [ending, ending_name] : endings)
      cases.push_back({std::string(ending_name) + " while " + point_name, point, ending});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPointAndWay, EndingTest, ::testing::ValuesIn(AllCases()), NameFromWhat());

}  // namespace
}  // namespace cv::test
