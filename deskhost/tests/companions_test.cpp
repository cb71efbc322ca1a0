// The companions of a session, played by small stand-ins that record how
// they were started and misbehave on purpose: command lines, trial starts,
// a companion that crashes, one that will not end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/settings_hive.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/link_squatter.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"

namespace cv::test {
namespace {

constexpr const char* kPassword = kDeskhostPassword;

// vidpump's two links, made as vidpump makes them to the port after -p
// (its first switch), then `rest` (bash).
std::string VidpumpLinks(const std::string& rest) {
  return "sleep 1\n"
         "exec 3<>/dev/tcp/127.0.0.1/$2 || exit 254\n"
         "sleep 0.2\n"
         "exec 4<>/dev/tcp/127.0.0.1/$2 || exit 254\n" +
         rest;
}

// Another local user against the companions' ports.
class Squatter : public LinkSquatter {
 public:
  Squatter(const std::string& mode, int ms) : LinkSquatter(mode, ms, {16784, 16785}) {}
};

// A vidpump that echoes its control link onto its video link: the viewer's
// control bytes come back on its video data link.
constexpr const char* kEchoVidpump = "cat <&3 >&4";

class CompanionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XvfbOptions xo;
    xo.width = 1920;
    xo.height = 1080;
    xvfb_ = new XvfbServer(xo);
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
  }
  static void TearDownTestSuite() { delete xvfb_; }

  void SetUp() override {
    DeskhostOptions options;
    options.display = xvfb_->display();
    host_ = std::make_unique<DeskhostFixture>(options);
    port_ = host_->port();
  }
  // Starts deskhost with these lines in its hive beside Port and the password.
  void Start(const std::vector<std::string>& hive_lines = {"\"FirstTimeMonitor\" dword 0"}) {
    host_->options().hive_lines = hive_lines;
    ASSERT_TRUE(host_->Start());
  }
  // Authenticates and opens the three connections; the reply's result.
  int Session(Viewer& viewer, AuthRequest request) {
    auto reply = viewer.Authenticate(request);
    if (!reply) return -1;
    if (reply->result == AUTH_RESULT_ACCEPTED && !(request.mandatory_features & FEATURE_ORLC_MODE)) {
      EXPECT_TRUE(viewer.OpenSessionLinks()) << viewer.error();
    }
    return reply->result;
  }
  bool WaitIdle() { return WaitNotBusy(port_); }
  // A session whose vidpump ignores both its end event and SIGTERM; returns
  // once its relay runs (the audio comes through).
  void StartStubbornSession(Viewer& viewer) {
    host_->programs().AddScript("vidpump", VidpumpLinks("trap '' TERM\nwhile :; do sleep 0.2; done"));
    host_->programs().AddCopy(TestToolPath("audpump_standin"), "audpump");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Session(viewer, MakeAuthRequest(kPassword, 800, 600)), AUTH_RESULT_ACCEPTED);
    ASSERT_TRUE(viewer.ReadAudioFormat(15000)) << viewer.error();
  }

  static inline XvfbServer* xvfb_ = nullptr;
  std::unique_ptr<DeskhostFixture> host_;
  uint16_t port_ = 0;
};

TEST_F(CompanionsTest, CompanionsGetTheCommandLinesOfTheSession) {
  // Each stays a moment: a companion that ends at once ends the run, which
  // could end the other before it has recorded its switches.
  host_->programs().AddRecorder("vidpump", "sleep 1");
  host_->programs().AddRecorder("audpump", "sleep 1");
  host_->programs().AddReadyRecorder("ctrlagent", 1000);
  Start();
  struct Case {
    const char* name;
    AuthRequest request;
    const char* program;
    std::string expected;
  };
  auto host_size = MakeAuthRequest(kPassword, 800, 600, 0x3, 0);
  host_size.use_host_resolution = 1;
  const Case cases[] = {
      {"optional 0x0F", MakeAuthRequest(kPassword, 1024, 768, 0xF, 0), "vidpump",
       "-p 16784 -r 1024,768 -c 0x0000000e,0x00000000"},
      {"optional 0x0F", MakeAuthRequest(kPassword, 1024, 768, 0xF, 0), "audpump", "-p 16785 -c 0x0000000e,0x00000000"},
      {"host size replaces the wanted one", host_size, "vidpump", "-p 16784 -r 1920,1080 -c 0x00000002,0x00000000"},
      {"input only", MakeAuthRequest(kPassword, 800, 600, 0x4, 1), "ctrlagent",
       "-p " + std::to_string(port_ + 3) + " -r 800,600 -c 0x00000004,0x00000001 -a 127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = CountText(host_->programs().CallsPath(c.program), "\n");
    Viewer viewer("127.0.0.1", port_);
    ASSERT_EQ(Session(viewer, c.request), AUTH_RESULT_ACCEPTED);
    // The recorders end soon, which ends the session.
    ASSERT_TRUE(WaitIdle());
    const std::string calls = host_->programs().Calls(c.program);
    EXPECT_EQ(CountText(host_->programs().CallsPath(c.program), "\n"), before + 1);
    const size_t last = calls.rfind('\n', calls.size() - 2);
    EXPECT_EQ(calls.substr(last == std::string::npos ? 0 : last + 1), c.expected + "\n");
    viewer.CloseAll();
  }
}

TEST_F(CompanionsTest, TrialStartsRunWhileFirstTimeMonitorIsMissingOrOne) {
  host_->programs().AddRecorder("vidpump");
  host_->programs().AddRecorder("audpump");
  struct Case {
    const char* name;
    std::vector<std::string> values;
    bool trial;
  } cases[] = {
      {"missing", {}, true},
      {"1", {"\"FirstTimeMonitor\" dword 1"}, true},
      {"0", {"\"FirstTimeMonitor\" dword 0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = CountText(host_->programs().CallsPath("vidpump"), "-f\n");
    Start(c.values);
    if (c.trial) {
      EXPECT_TRUE(WaitForText(host_->programs().CallsPath("audpump"), "-f\n", 5000));
      // Once made, the trial is not made again: 0 is written once the
      // server's start has returned.
      std::optional<uint32_t> stored;
      const uint64_t deadline = platform::MonotonicMs() + 5000;
      while ((stored = platform::SettingsHive::User().GetDword(platform::kProductKey, "FirstTimeMonitor")) != 0u &&
             platform::MonotonicMs() < deadline) {
        platform::SleepMs(20);
      }
      EXPECT_EQ(stored, 0u);
    }
    platform::SleepMs(300);
    EXPECT_EQ(CountText(host_->programs().CallsPath("vidpump"), "-f\n"), before + (c.trial ? 1 : 0));
    EXPECT_EQ(host_->Stop(), 0);
  }
}

TEST_F(CompanionsTest, ACompanionThatCrashesEndsTheSessionAndTheOtherIsEnded) {
  host_->programs().AddScript("vidpump", VidpumpLinks("sleep 2\nexit 3"));
  host_->programs().AddCopy(TestToolPath("audpump_standin"), "audpump");
  Start();
  Viewer viewer("127.0.0.1", port_);
  ASSERT_EQ(Session(viewer, MakeAuthRequest(kPassword, 800, 600)), AUTH_RESULT_ACCEPTED);
  // vidpump's close ends the relay at once: the viewer sees its links close.
  EXPECT_TRUE(viewer.WaitVideoDataClosed(15000));
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 10000));
  EXPECT_TRUE(WaitIdle());
  // And the next viewer gets a session.
  Viewer next("127.0.0.1", port_);
  EXPECT_EQ(Session(next, MakeAuthRequest(kPassword, 800, 600)), AUTH_RESULT_ACCEPTED);
  EXPECT_TRUE(next.WaitVideoDataClosed(15000));
}

TEST_F(CompanionsTest, AVidpumpThatIgnoresItsEndIsEndedAfterItsGrace) {
  Viewer viewer("127.0.0.1", port_);
  ASSERT_NO_FATAL_FAILURE(StartStubbornSession(viewer));
  const uint64_t left = platform::MonotonicMs();
  viewer.CloseAll();
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"audpump"}, 10000));
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump"}, 20000));
  const uint64_t took = platform::MonotonicMs() - left;
  EXPECT_GE(took, 4500u) << "vidpump is given its grace";
  EXPECT_LE(took, 12000u);
  EXPECT_TRUE(WaitIdle());
}

// The last session's run may still be ending its companions (a vidpump that
// ignores its end takes longer than the session waits for it): the next
// viewer is not turned away meanwhile, and its companions start once the
// old ones are gone.
TEST_F(CompanionsTest, TheNextViewerGetsASessionWhileTheLastRunStillEnds) {
  Viewer first("127.0.0.1", port_);
  ASSERT_NO_FATAL_FAILURE(StartStubbornSession(first));
  first.CloseAll();
  // Free again after about 6 s, while the old vidpump has about a second of
  // its grace left.
  ASSERT_TRUE(WaitIdle());
  ASSERT_FALSE(host_->programs().Running("vidpump").empty()) << "the old run is still ending";
  Viewer next("127.0.0.1", port_);
  ASSERT_EQ(Session(next, MakeAuthRequest(kPassword, 800, 600)), AUTH_RESULT_ACCEPTED);
  EXPECT_TRUE(next.ReadAudioFormat(15000)) << next.error();
  EXPECT_EQ(host_->programs().Running("vidpump").size(), 1u) << "the two runs never overlap";
  next.CloseAll();
  EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 20000));
  EXPECT_TRUE(WaitIdle());
}

// Bytes sent on the viewer's video control link come back on its video data
// link through the session's companions; false when they do not.
bool EchoThroughVidpump(Viewer& viewer) {
  const uint8_t sent[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  if (!viewer.video_control().SendAll(sent, sizeof sent)) return false;
  uint8_t got[12] = {};
  for (size_t have = 0; have < sizeof got;) {
    auto ready = viewer.video_data().WaitReadable(5000);
    if (!ready || !*ready) return false;
    auto n = viewer.video_data().RecvSome(got + have, sizeof got - have);
    if (!n || *n == 0) return false;
    have += *n;
  }
  return std::memcmp(sent, got, sizeof got) == 0;
}

// Another local user that connects in a tight loop to the companions' ports,
// or to Port+1 and Port+2 of a viewer on 127.0.0.1 (as every viewer through
// netbridge is), gets none of the session's links: they are taken only from
// the companions' own sockets and from this user's, and the session works.
TEST_F(CompanionsTest, AnotherUsersConnectionsToTheSessionsPortsAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  host_->programs().AddScript("vidpump", VidpumpLinks(kEchoVidpump));
  host_->programs().AddCopy(TestToolPath("audpump_standin"), "audpump");
  Start();
  struct Case {
    const char* name;
    std::vector<int> ports;
    const char* logged;
    // The companions' listeners wait a second for them, while the loop runs
    // through the session. The viewer's are up from the reply until its
    // links come: the loop runs there and ends before the links.
    bool before_links;
  } cases[] = {
      {"companions' ports", {16784, 16785}, "refuse companion connection", false},
      {"viewer's ports", {port_ + 1, port_ + 2}, "refuse session connection from 127.0.0.1 (user 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LinkSquatter> during;
    if (!c.before_links) {
      during.emplace("connect", 6000, c.ports);
      platform::SleepMs(300);  // its loop runs
    }
    Viewer viewer("127.0.0.1", port_);
    auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
    ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
    std::string result;
    if (c.before_links) result = LinkSquatter("connect", 1000, c.ports).Line();
    ASSERT_TRUE(viewer.OpenSessionLinks()) << viewer.error();
    EXPECT_TRUE(viewer.ReadAudioFormat(15000)) << viewer.error();
    EXPECT_TRUE(EchoThroughVidpump(viewer));
    if (during) result = during->Line();
    EXPECT_NE(result.find("bytes 0\n"), std::string::npos) << result;
    EXPECT_EQ(result.find("connections 0 "), std::string::npos) << "it did connect: " << result;
    EXPECT_TRUE(WaitForText(host_->log_path(), c.logged, 5000));
    viewer.CloseAll();
    EXPECT_TRUE(WaitIdle());
  }
}

// Another local user that connects and closes at once, in a loop, on Port+1
// and Port+2 of a viewer on 127.0.0.1. The kernel reports such a closed
// socket as root's: with deskhost as root it must still not pass for this
// user's. Port+2 is accepted on only after the two links on Port+1, so its
// closed connections surely wait there ahead of the viewer's.
TEST_F(CompanionsTest, AnotherUsersClosedConnectionsAreNotTheViewersLinks) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  host_->programs().AddScript("vidpump", VidpumpLinks(kEchoVidpump));
  host_->programs().AddCopy(TestToolPath("audpump_standin"), "audpump");
  Start();
  for (int session = 1; session <= 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    Viewer viewer("127.0.0.1", port_);
    auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
    ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
    const std::string knocked = LinkSquatter("knock", 1000, {port_ + 1, port_ + 2}).Line();
    ASSERT_GE(WaitingConnections(port_ + 2), 1) << knocked;
    // And the loop goes on while the links come and the session runs.
    LinkSquatter race("knock", 3000, {port_ + 1, port_ + 2});
    ASSERT_TRUE(viewer.OpenSessionLinks(15000)) << viewer.error();
    EXPECT_TRUE(viewer.ReadAudioFormat(15000)) << viewer.error();
    EXPECT_TRUE(EchoThroughVidpump(viewer));
    viewer.CloseAll();
    EXPECT_TRUE(WaitIdle());
  }
  EXPECT_TRUE(WaitForText(host_->log_path(), "refuse session connection from 127.0.0.1", 1000));
}

// Another local user that listens on 16784 and 16785 first does not stop
// sessions: deskhost listens on free ports and hands them to the companions.
TEST_F(CompanionsTest, ASessionWorksWhileAnotherUserHoldsTheCompanionPorts) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  host_->programs().AddScript("vidpump", VidpumpLinks(kEchoVidpump));
  host_->programs().AddCopy(TestToolPath("audpump_standin"), "audpump");
  Start();
  Squatter squatter("listen", 8000);
  ASSERT_EQ(squatter.Line(), "listening\n");
  Viewer viewer("127.0.0.1", port_);
  ASSERT_EQ(Session(viewer, MakeAuthRequest(kPassword, 800, 600)), AUTH_RESULT_ACCEPTED);
  EXPECT_TRUE(viewer.ReadAudioFormat(15000)) << viewer.error();
  EXPECT_TRUE(EchoThroughVidpump(viewer));
  EXPECT_EQ(squatter.Line(), "connections 0 bytes 0\n");
  EXPECT_TRUE(WaitForText(host_->log_path(), "companions use port", 1000));
  viewer.CloseAll();
  EXPECT_TRUE(WaitIdle());
}

// vidpump does not give its screen to another user's listener on its port:
// it closes the links and ends as when deskhost is not there.
TEST_F(CompanionsTest, VidpumpDoesNotConnectToAnotherUsersListener) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  Squatter squatter("listen", 6000);
  ASSERT_EQ(squatter.Line(), "listening\n");
  auto vidpump =
      platform::ChildProcess::Spawn("vidpump", {"-p", "16784", "-r", "640,480", "-c", "0x00000000,0x00000000"},
                                    std::filesystem::path(BinPath("vidpump")).parent_path().string());
  ASSERT_TRUE(vidpump);
  EXPECT_EQ(vidpump->Wait(10000), 254) << "no link: the first read fails";
  vidpump->Terminate(1000);
  EXPECT_EQ(squatter.Line(), "connections 8 bytes 0\n") << "three control and five video attempts, closed";
}

}  // namespace
}  // namespace cv::test
