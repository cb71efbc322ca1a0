// The real bootwatch run as systemd would run it, with a session tree, a
// notify socket and a control socket of the test's own, starting a stub
// server program that records how it was started.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "bootwatch/tests/service_fixture.h"
#include "platform/clock.h"
#include "tests/support/test_env.h"

namespace cv::bootwatch::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Options(const std::vector<StubRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.program() + " " + r.option() + " " + std::to_string(r.uid));
  return out;
}

const std::string kNobodyUid = std::to_string(kNobody);
const std::string kDaemonUid = std::to_string(kDaemon);

class Service : public ::testing::Test {
 protected:
  void AddConsoleSession(bool active = true) { f_.AddConsoleSession(active); }
  void StartAndWaitReady() {
    f_.StartService();
    ASSERT_TRUE(f_.WaitNotify("READY=1")) << f_.ServiceLog();
  }
  // Another user (daemon) logs on at the console while the first user's
  // server runs: the exit, then the hidden start, go to the new console user.
  void SwitchToSecondUserAndExpectExitThenHiddenStart() {
    f_.WriteSession({.id = "c2", .uid = kDaemon});
    f_.SetActive("c2", kDaemon);
    auto records = f_.WaitRecords(3);
    ASSERT_EQ(records.size(), 3u) << f_.ServiceLog();
    EXPECT_EQ(Options(records)[1], "deskhost -x " + kDaemonUid);
    EXPECT_EQ(Options(records)[2], "deskhost -h " + kDaemonUid);
  }

  ServiceFixture f_;
};

TEST_F(Service, StartsTheServerOnceAsTheConsoleUserWithThatSessionsEnvironment) {
  AddConsoleSession();
  StartAndWaitReady();
  auto records = f_.WaitRecords(1);
  ASSERT_EQ(records.size(), 1u) << f_.ServiceLog();
  const StubRecord& r = records[0];
  EXPECT_EQ(r.args, (std::vector<std::string>{"deskhost", "-s"}));
  EXPECT_EQ(r.uid, kNobody);
  EXPECT_EQ(r.euid, kNobody);
  EXPECT_EQ(r.gid, kNogroup);
  EXPECT_EQ(r.egid, kNogroup);
  EXPECT_EQ(r.groups, std::vector<gid_t>{kNogroup});
  EXPECT_EQ(r.sid, r.pid) << "a session of its own";
  EXPECT_EQ(r.cwd, f_.bin_dir());
  const std::map<std::string, std::string> expected = {
      {"HOME", f_.home()},
      {"USER", "nobody"},
      {"LOGNAME", "nobody"},
      {"SHELL", "/bin/sh"},
      {"PATH", "/usr/bin:/bin:/session/bin"},
      {"DISPLAY", ":77"},  // logind's, not the process's
      {"XAUTHORITY", f_.home() + "/.Xauthority"},
      {"LANG", "de_DE.UTF-8"},
      {"LANGUAGE", "de"},
      {"LC_TIME", "C.UTF-8"},
      {"XDG_RUNTIME_DIR", "/run/user/65534"},
      {"XDG_SESSION_ID", "c1"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/bus"},
  };
  EXPECT_EQ(r.env, expected) << "nothing of the service's environment, nothing outside the list";

  // The run loop starts once only.
  platform::SleepMs(1500);
  EXPECT_EQ(f_.Records().size(), 1u);
}

TEST(ServiceFirstStart, IsHiddenWhenHideWidnowReadsOne) {
  struct Case {
    const char* line;
    uid_t owner;
    const char* option;
  };
  const Case cases[] = {
      {"\"HideWidnow\" dword 1", kNobody, "-h"},
      {"\"HideWidnow\" binary 01000000", kNobody, "-h"},
      {"\"HideWidnow\" dword 0", kNobody, "-s"},
      {"\"HideWidnow\" dword 1", 0, "-s"},  // not the user's own file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + std::string(" owner ") + std::to_string(c.owner));
    ServiceFixture f;
    f.WriteUserHive({c.line}, c.owner);
    f.AddConsoleSession();
    f.StartService();
    ASSERT_TRUE(f.WaitNotify("READY=1"));
    auto records = f.WaitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].option(), c.option);
  }
}

TEST_F(Service, WaitsForAConsoleSessionBeforeTheFirstStart) {
  f_.WriteUserHive({"\"HideWidnow\" dword 1"});
  f_.SetLinger(true);
  AddConsoleSession(false);  // logged on, but not the active one
  StartAndWaitReady();
  platform::SleepMs(1500);
  EXPECT_TRUE(f_.Records().empty());
  f_.SetActive("c1");
  // The console connect and the run loop's first start both ask for a
  // hidden start; the second finds the server running.
  auto records = f_.WaitRecords(1);
  platform::SleepMs(1200);
  records = f_.Records();
  EXPECT_EQ(Options(records), std::vector<std::string>{"deskhost -h " + kNobodyUid}) << f_.ServiceLog();
}

TEST_F(Service, UserControlsStartTheServerShownOthersOnlyLog) {
  f_.SetLinger(true);  // the server keeps running: -s starts another copy all the same
  AddConsoleSession();
  StartAndWaitReady();
  ASSERT_EQ(f_.WaitRecords(1).size(), 1u);

  EXPECT_EQ(f_.SendControlAs(0, 0, 128), 0);
  EXPECT_EQ(f_.WaitRecords(2).size(), 2u);
  EXPECT_EQ(f_.SendControlAs(kNobody, kNogroup, 129), 0) << "the console user";
  EXPECT_EQ(f_.WaitRecords(3).size(), 3u);
  EXPECT_EQ(f_.SendControlAs(0, 0, 130), 0);
  EXPECT_TRUE(f_.WaitLog("CWindowsService::OnUserControl(00000082H)"));
  EXPECT_EQ(f_.SendControlAs(kNobody, kNogroup, 255), 0);
  EXPECT_TRUE(f_.WaitLog("CWindowsService::OnUserControl(000000FFH)"));
  platform::SleepMs(500);
  EXPECT_EQ(Options(f_.Records()), (std::vector<std::string>{"deskhost -s " + kNobodyUid, "deskhost -s " + kNobodyUid,
                                                             "deskhost -s " + kNobodyUid}));

  // The console user may not send the service's own controls.
  EXPECT_EQ(f_.SendControlAs(kNobody, kNogroup, 1), 2);
  EXPECT_EQ(f_.SendControlAs(0, 0, 256), 2);
  platform::SleepMs(300);
  EXPECT_FALSE(f_.WaitServiceExit(0)) << "still running";
  EXPECT_EQ(f_.Records().size(), 3u);
}

TEST_F(Service, AUserWithoutASessionOnTheConsoleSeatIsRefusedAndNothingHappens) {
  // The console belongs to another user; nobody has only a session without a seat.
  f_.WriteSession({.id = "c2", .uid = kDaemon});
  f_.SetActive("c2", kDaemon);
  f_.WriteSession({.id = "s1", .uid = kNobody, .seat = "", .type = "tty", .display = ""});
  StartAndWaitReady();
  ASSERT_EQ(Options(f_.WaitRecords(1)), std::vector<std::string>{"deskhost -s " + kDaemonUid});

  for (uint32_t code : {128u, 129u, 1u, 5u}) {
    EXPECT_EQ(f_.SendControlAs(kNobody, kNogroup, code), 2) << code;
  }
  platform::SleepMs(500);
  EXPECT_EQ(f_.Records().size(), 1u);
  EXPECT_EQ(f_.ServiceLog().find("OnUserControl"), std::string::npos);
  EXPECT_FALSE(f_.WaitServiceExit(0)) << "still running";
  EXPECT_EQ(f_.SendControlAs(kDaemon, kDaemon, 128), 0) << "the console user is let in";
  EXPECT_EQ(f_.WaitRecords(2).size(), 2u);
}

TEST_F(Service, ASenderThatNeverSendsHoldsUpNoOne) {
  AddConsoleSession();
  StartAndWaitReady();
  ASSERT_EQ(f_.WaitRecords(1).size(), 1u);
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, f_.control_socket().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(f_.SendControlAs(0, 0, 128), 0);
  // Behind the 20 silent ones, each given 2 s to send, it would wait 40 s;
  // a busy machine may take seconds.
  EXPECT_LT(platform::MonotonicMs() - start, 15000u);
  EXPECT_EQ(f_.WaitRecords(2).size(), 2u);
  for (int fd : idle) ::close(fd);
}

// Counts the log's lines that contain `text` and sums the number that leads them.
std::pair<size_t, uint64_t> LinesAndLeadingSum(const std::string& log, const std::string& text) {
  std::pair<size_t, uint64_t> out{0, 0};
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(text);
    if (at == std::string::npos) continue;
    ++out.first;
    // "<date> <time>  N more refused ...": the number ends the text before it.
    const size_t start = line.rfind(' ', at - 2) + 1;
    out.second += std::strtoull(line.c_str() + start, nullptr, 10);
  }
  return out;
}

TEST_F(Service, AnotherUsersFloodKeepsNoneOfTheConsoleUsersControlsOutNorFillsTheLog) {
  // daemon holds the console; nobody, without a seat session, floods the
  // socket with refused controls and with connections that say nothing.
  f_.WriteSession({.id = "c2", .uid = kDaemon});
  f_.SetActive("c2", kDaemon);
  StartAndWaitReady();
  ASSERT_EQ(f_.WaitRecords(1).size(), 1u);
  const std::string tool = f_.root() + "/flood_controls";
  fs::copy_file(cv::test::TestToolPath("bootwatch_flood_controls"), tool);
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  const std::string counts = f_.root() + "/counts";
  ASSERT_EQ(::mkdir(counts.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(counts.c_str(), 0777), 0);
  const std::vector<std::string> env = {"CV_BOOTWATCH_SOCKET=" + f_.control_socket()};
  const std::string seconds = "15";
  const std::vector<std::vector<std::string>> floods = {
      {"refused", seconds, counts + "/refused"}, {"silent", seconds}, {"silent", seconds}};
  std::vector<std::optional<int>> ends(floods.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < floods.size(); ++i) {
    threads.emplace_back([&, i] { ends[i] = f_.RunAs(kNobody, kNogroup, tool, floods[i], env, 60000); });
  }
  EXPECT_TRUE(f_.WaitLog("Control 1 from uid " + kNobodyUid + " refused", 10000));
  const uint32_t first = 130, last = 162;
  for (uint32_t code = first; code <= last; ++code) {
    EXPECT_EQ(f_.SendControlAs(kDaemon, kDaemon, code), 0) << code;
  }
  for (auto& t : threads) t.join();
  for (const auto& end : ends) EXPECT_EQ(end, 0);
  // How many refusals the flood gets depends on the machine's load; enough
  // to outnumber the log's lines is what matters.
  const uint64_t refused = std::stoull("0" + cv::test::ReadFileText(counts + "/refused"));
  EXPECT_GT(refused, 8u) << "the flood flooded";

  ASSERT_EQ(f_.StopService(), 0);
  const std::string log = f_.ServiceLog();
  for (uint32_t code = first; code <= last; ++code) {
    char line[64];
    std::snprintf(line, sizeof line, "CWindowsService::OnUserControl(%8.8XH)", code);
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Each refusal is in the log, whole or counted, in a few lines.
  const auto whole = LinesAndLeadingSum(log, "Control 1 from uid " + kNobodyUid + " refused");
  const auto summed = LinesAndLeadingSum(log, "more refused from uid " + kNobodyUid);
  EXPECT_EQ(whole.first + summed.second, refused);
  EXPECT_GT(summed.second, 0u) << "refusals were summed up, not each logged";
  EXPECT_LE(whole.first + summed.first, 8u);
  EXPECT_LT(log.size(), 32768u);
}

TEST(ServiceStop, ReportsStoppingAsksTheServerToExitAndEnds) {
  for (bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "control 1 from root");
    ServiceFixture f;
    f.WriteSession({.id = "c1"});
    f.SetActive("c1");
    f.StartService();
    ASSERT_TRUE(f.WaitNotify("READY=1"));
    ASSERT_EQ(f.WaitRecords(1).size(), 1u);
    ASSERT_TRUE(fs::exists(f.control_socket()));
    if (by_signal) {
      ::kill(f.service_pid(), SIGTERM);
    } else {
      EXPECT_EQ(f.SendControlAs(0, 0, 1), 0);
    }
    EXPECT_TRUE(f.WaitNotify("STOPPING=1"));
    EXPECT_EQ(f.WaitServiceExit(5000), 0);
    EXPECT_EQ(Options(f.WaitRecords(2)),
              (std::vector<std::string>{"deskhost -s " + kNobodyUid, "deskhost -x " + kNobodyUid}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.control_socket()))) << "the socket is removed";
    const std::string log = f.ServiceLog();
    EXPECT_LT(log.find("Leaving CWindowsService::Run()"), log.find("ServiceMain() SetStatus(SERVICE_STOPPED)"));
    EXPECT_NE(log.find("Returned from StartServiceCtrlDispatcher()"), std::string::npos);
  }
}

TEST_F(Service, LogonLogoffAndSwitchStartAndEndTheServer) {
  f_.WriteUserHive({"\"HideWidnow\" dword 1"});
  f_.SetLinger(true);
  StartAndWaitReady();
  platform::SleepMs(1200);
  ASSERT_TRUE(f_.Records().empty());

  // Logon at the console: a hidden start; the run loop's own first start
  // then finds it running.
  AddConsoleSession();
  EXPECT_EQ(Options(f_.WaitRecords(1)), std::vector<std::string>{"deskhost -h " + kNobodyUid});
  platform::SleepMs(1200);
  ASSERT_EQ(f_.Records().size(), 1u);

  // Another user logs on at the console (a switch).
  ASSERT_NO_FATAL_FAILURE(SwitchToSecondUserAndExpectExitThenHiddenStart());

  // Back to the first: its server still runs, so only the exit to the console user.
  f_.SetActive("c1");
  auto records = f_.WaitRecords(4);
  ASSERT_EQ(records.size(), 4u) << f_.ServiceLog();
  EXPECT_EQ(Options(records)[3], "deskhost -x " + kNobodyUid);

  // Logoff of the console session with no console after it: the exit goes
  // to the last console session's user.
  f_.RemoveSession("c1");
  f_.SetActive("");
  records = f_.WaitRecords(5);
  ASSERT_EQ(records.size(), 5u) << f_.ServiceLog();
  EXPECT_EQ(Options(records)[4], "deskhost -x " + kNobodyUid);

  // Stop with no console session: the same.
  EXPECT_EQ(f_.StopService(), 0);
  records = f_.WaitRecords(6);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(Options(records)[5], "deskhost -x " + kNobodyUid);
}

TEST_F(Service, AnExitCopyStillLeavingIsNoRunningServer) {
  // Each exit copy outlasts bootwatch's wait for it: on a switch the new
  // console user's hidden start must not take that copy for its server.
  f_.WriteUserHive({"\"HideWidnow\" dword 1"});
  f_.SetLinger(true);
  f_.SetExitLinger(true);
  AddConsoleSession();
  StartAndWaitReady();
  ASSERT_EQ(Options(f_.WaitRecords(1)), std::vector<std::string>{"deskhost -h " + kNobodyUid});

  ASSERT_NO_FATAL_FAILURE(SwitchToSecondUserAndExpectExitThenHiddenStart());

  // Back to the first user, whose server still runs: only the exit.
  f_.SetActive("c1");
  auto records = f_.WaitRecords(4);
  platform::SleepMs(1200);
  records = f_.Records();
  ASSERT_EQ(records.size(), 4u) << f_.ServiceLog();
  EXPECT_EQ(Options(records)[3], "deskhost -x " + kNobodyUid);
}

TEST(ServiceExecPath, StartsTheNamedProgramButLooksForTheServerByItsOwnName) {
  struct Case {
    const char* name;
    size_t records;  // first start, exit on switching away, hidden start on return
  };
  for (const Case c : {Case{"otherhost", 3}, Case{"mydeskhost", 2}}) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    f.CopyStub(c.name);
    f.SetLinger(true);
    f.WriteUserHive({"\"HideWidnow\" dword 1", std::string("\"ExecPath\" sz \"") + c.name + "\""});
    f.WriteSession({.id = "t1", .type = "tty", .display = ""});
    f.AddConsoleSession();
    f.StartService();
    ASSERT_TRUE(f.WaitNotify("READY=1"));
    ASSERT_EQ(f.WaitRecords(1).size(), 1u);
    f.SetActive("t1");
    ASSERT_EQ(f.WaitRecords(2).size(), 2u);
    f.SetActive("c1");
    platform::SleepMs(1000);
    const auto records = f.WaitRecords(c.records);
    ASSERT_EQ(records.size(), c.records) << f.ServiceLog();
    EXPECT_EQ(records[0].args, (std::vector<std::string>{c.name, "-h"}));
    EXPECT_EQ(records[1].args, (std::vector<std::string>{c.name, "-x"}));
    if (c.records == 3) {
      EXPECT_EQ(records[2].args, (std::vector<std::string>{c.name, "-h"}));
    }
  }
}

TEST_F(Service, AServiceKilledOutrightLeavesASocketTheNextOneReplaces) {
  StartAndWaitReady();
  ::kill(f_.service_pid(), SIGKILL);
  ASSERT_TRUE(f_.WaitServiceExit(5000));
  ASSERT_TRUE(fs::exists(fs::symlink_status(f_.control_socket())));
  StartAndWaitReady();
  AddConsoleSession();
  EXPECT_EQ(f_.SendControlAs(0, 0, 128), 0);
}

TEST_F(Service, AHandStartedDeskhostAsksTheRunningServiceToStartIt) {
  AddConsoleSession();
  StartAndWaitReady();
  ASSERT_EQ(f_.WaitRecords(1).size(), 1u);
  // The real deskhost, started by the console user without switches.
  const std::string user_dir = f_.root() + "/user";
  for (const std::string sub : {"", "/run", "/state"}) {
    ASSERT_EQ(::mkdir((user_dir + sub).c_str(), 0700), 0);
    ASSERT_EQ(::chown((user_dir + sub).c_str(), kNobody, kNogroup), 0);
  }
  const auto code =
      f_.RunAs(kNobody, kNogroup, cv::test::BinPath("deskhost"), {},
               {"HOME=" + f_.home(), "XDG_CONFIG_HOME=" + f_.home() + "/.config",
                "XDG_RUNTIME_DIR=" + user_dir + "/run", "XDG_STATE_HOME=" + user_dir + "/state",
                "CV_MACHINE_HIVE=" + user_dir + "/machine.hive", "CV_BOOTWATCH_SOCKET=" + f_.control_socket()},
               10000);
  EXPECT_EQ(code, 0) << "it handed over to the service and ended";
  const auto records = f_.WaitRecords(2);
  EXPECT_EQ(Options(records), (std::vector<std::string>{"deskhost -s " + kNobodyUid, "deskhost -s " + kNobodyUid}));
  EXPECT_TRUE(f_.WaitLog("CWindowsService::OnUserControl(00000080H)"));
}

}  // namespace
}  // namespace cv::bootwatch::test
