// deskhost's start-up: switches, one running copy, the hand-over to a running
// copy or to the launcher service, and what the start leaves behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/fd_capture.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/clock.h"
#include "platform/settings_hive.h"
#include "platform/socket.h"
#include "tests/support/test_env.h"

namespace cv::test {
namespace {

// The launcher service's control socket: records every control code and
// answers with `verdict` (0 accepted).
class FakeService {
 public:
  // Sets up the control socket the copies reach through CV_BOOTWATCH_SOCKET. It is a
  // SOCK_SEQPACKET socket, so each request arrives as one whole message. A stale socket file at
  // the path is removed first, because bind fails on an existing path. A failed bind or listen is
  // reported as a test failure, but the serving thread still starts.
  FakeService(const std::string& path, uint32_t verdict) : verdict_(verdict) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
      ADD_FAILURE() << "fake service cannot listen: " << std::strerror(errno);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve checks stop_ at least every 50 ms while idle, but a connection already accepted may hold
  // the join for up to 2 s.
  ~FakeService() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // Returns a copy taken under the lock, because the Serve thread appends while a test reads.
  std::vector<uint32_t> codes() {
    std::lock_guard<std::mutex> l(lock_);
    return codes_;
  }

 private:
  // Handles one connection at a time on this thread.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms poll timeout bounds how long shutdown waits when no client comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      uint8_t b[16];
      pollfd q{c, POLLIN, 0};
      // Only a message of exactly 4 bytes within 2 s counts as a control code. Any other size is
      // closed with no reply.
      if (::poll(&q, 1, 2000) > 0 && ::recv(c, b, sizeof b, 0) == 4) {
        {
          std::lock_guard<std::mutex> l(lock_);
          // Decodes the code little-endian: the bytes 81 00 00 00 give 129.
          codes_.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
        }
        // Only the low byte of verdict_ is sent, so a verdict of 1 replies 01 00 00 00.
        const uint8_t reply[4] = {static_cast<uint8_t>(verdict_), 0, 0, 0};
        ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }
  // Stays -1 when socket() fails, and bind, listen and poll then fail on it.
  int fd_ = -1;
  uint32_t verdict_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint32_t> codes_;
};

// Each test gets a fresh fixture environment. Its members depend on each other in declaration
// order: env_, programs_, port_ and service_path_ read host_, so host_ must stay first.
class StartupTest : public ::testing::Test {
 protected:
  // Points every copy started by the test at the fake service's path, whether or not a FakeService
  // is listening there.
  void SetUp() override { env_.Set("CV_BOOTWATCH_SOCKET", service_path_); }
  std::string Log() { return host_.log_path(); }
  // Runs one copy to its end; its exit code, or nullopt when it did not end.
  std::optional<int> RunToEnd(const std::vector<std::string>& args, int timeout_ms = 10000) {
    DeskhostProcess p(args, programs_.path());
    auto code = p.Wait(timeout_ms);
    return code;
  }

  // Copies run from the fixture's program directory, no display.
  DeskhostFixture host_;
  TempEnv& env_ = host_.env();
  ProgramDir& programs_ = host_.programs();
  const uint16_t port_ = host_.port();
  const std::string service_path_ = env_.Path("bootwatch.sock");
};

// A copy started with no switch hands over to the service: one code, 128, is sent. The copy exits
// 0 within 5 s and never opens the port.
TEST_F(StartupTest, AHandStartedCopyAsksTheServiceAndEndsWhenItAccepts) {
  FakeService service(service_path_, 0);
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(RunToEnd({}), 0);
  EXPECT_LT(platform::MonotonicMs() - start, 5000u);
  EXPECT_EQ(service.codes(), std::vector<uint32_t>{128});
  EXPECT_FALSE(Probe("127.0.0.1", port_, false, 300)) << "this copy did not serve";
}

TEST_F(StartupTest, AHandStartedCopyRunsItselfWhenTheServiceDoesNotAnswerOrRefuses) {
  // false runs with no socket at the path; true runs with a service whose verdict 1 is not 0, so
  // it is not accepted.
  for (bool service_listens : {false, true}) {
    SCOPED_TRACE(service_listens ? "service refuses" : "no service");
    std::unique_ptr<FakeService> service;
    if (service_listens) service = std::make_unique<FakeService>(service_path_, 1);
    FdCapture out(1);
    DeskhostProcess p({}, programs_.path());
    EXPECT_TRUE(p.WaitServing(port_));
    if (service) {
      EXPECT_EQ(service->codes(), std::vector<uint32_t>{128});
    }
    // Stdout must stay empty in both cases, even when the service refuses.
    EXPECT_EQ(p.Exit(), 0);
    // A launcher service that is not there is nothing to report.
    EXPECT_EQ(out.Finish(), "");
  }
}

// The running copy was started with -s (shown), so the second copy only restores it and sends no
// control code.
TEST_F(StartupTest, ASecondCopyRestoresAVisibleCopyAndSendsNoControl) {
  FakeService service(service_path_, 0);
  DeskhostProcess first({"-s"}, programs_.path());
  ASSERT_TRUE(first.WaitServing(port_));
  EXPECT_EQ(first.RunCopy({}), 0);
  EXPECT_TRUE(WaitForText(Log(), "window restored by another copy", 5000));
  EXPECT_TRUE(service.codes().empty());
  EXPECT_FALSE(first.Poll()) << "the first copy runs on";
}

// The running copy was started with -h (hidden), so a second copy both restores it and sends code
// 129.
TEST_F(StartupTest, ASecondCopyRestoresAHiddenCopyAndSendsRelaunch) {
  FakeService service(service_path_, 0);
  DeskhostProcess first({"-h"}, programs_.path());
  ASSERT_TRUE(first.WaitServing(port_));
  EXPECT_EQ(first.RunCopy({}), 0);
  EXPECT_EQ(service.codes(), std::vector<uint32_t>{129});
  // Now shown: a third copy only restores it.
  EXPECT_EQ(first.RunCopy({"-s"}), 0);
  // The list is still one entry long, so the third copy sent nothing.
  EXPECT_EQ(service.codes(), std::vector<uint32_t>{129});
  EXPECT_EQ(CountText(Log(), "window restored by another copy"), 2);
}

// -x makes the second copy tell the first one to end. Both exit 0 and the port closes.
TEST_F(StartupTest, ExitSwitchEndsTheRunningCopyAndNeverServes) {
  DeskhostProcess first({"-s"}, programs_.path());
  ASSERT_TRUE(first.WaitServing(port_));
  EXPECT_EQ(first.RunCopy({"-x"}), 0);
  EXPECT_EQ(first.Wait(15000), 0);
  EXPECT_FALSE(Probe("127.0.0.1", port_, false, 300));
  // With no copy running, -x does nothing.
  EXPECT_EQ(RunToEnd({"-x"}), 0);
  EXPECT_FALSE(Probe("127.0.0.1", port_, false, 300));
}

TEST_F(StartupTest, AnUpperCaseHIsNotHidden) {
  // -H is kept but never asked for: the copy asks the service (absent here),
  // runs itself, and counts as shown.
  DeskhostProcess first({"-H"}, programs_.path());
  ASSERT_TRUE(first.WaitServing(port_));
  // The service starts only after the first copy's own hand-over attempt, so any code recorded
  // would come from the second copy.
  FakeService service(service_path_, 0);
  EXPECT_EQ(first.RunCopy({}), 0);
  EXPECT_TRUE(service.codes().empty()) << "a shown window needs no relaunch";
}

// natmap is replaced by a recorder that appends each call's arguments, so "-a" appears at start
// and "-a\n-d\n" after exit.
TEST_F(StartupTest, StartWritesHideWindowAndAutoStartAndRunsNatmap) {
  programs_.AddRecorder("natmap");
  DeskhostProcess p({"-s"}, programs_.path());
  ASSERT_TRUE(p.WaitServing(port_));
  const auto hive = platform::SettingsHive::User();
  // The value name is read as written, "HideWidnow".
  EXPECT_EQ(hive.GetDword(platform::kProductKey, "HideWidnow"), 1u);
  EXPECT_EQ(hive.GetDword(platform::kProductKey, "AutoStart"), 1u);
  EXPECT_TRUE(WaitForText(programs_.CallsPath("natmap"), "-a\n", 5000));
  EXPECT_EQ(p.Exit(), 0);
  EXPECT_TRUE(WaitForText(programs_.CallsPath("natmap"), "-a\n-d\n", 5000));
}

TEST_F(StartupTest, ATerminationSignalEndsItLikeExit) {
  programs_.AddRecorder("natmap");
  DeskhostProcess p({"-s"}, programs_.path());
  ASSERT_TRUE(p.WaitServing(port_));
  ::kill(p.process().pid(), SIGTERM);
  EXPECT_EQ(p.Wait(15000), 0);
  EXPECT_TRUE(WaitForText(programs_.CallsPath("natmap"), "-d\n", 5000));
  EXPECT_TRUE(WaitForText(Log(), "get exit MonitorThread signal", 1000));
}

TEST_F(StartupTest, APortThatCannotBeBoundLeavesTheServerStoppedWithTheReasonLogged) {
  // Holds the port on every interface beforehand, so deskhost's own bind must fail.
  auto taken = platform::Socket::Listen("0.0.0.0", port_);
  ASSERT_TRUE(taken);
  DeskhostProcess p({"-s"}, programs_.path());
  EXPECT_TRUE(WaitForText(Log(), "port " + std::to_string(port_) + " is not reachable", 10000));
  // Poll reporting no exit means the process keeps running without a server.
  EXPECT_FALSE(p.Poll()) << "deskhost runs on with the server stopped";
  EXPECT_EQ(p.Exit(), 0);
}

TEST_F(StartupTest, WithoutAPasswordOrWithAutoStartOffTheServerDoesNotStart) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    const char* logged;
  } cases[] = {
      {"no password", {}, "no password is stored"},
      {"a password of the wrong length", {"\"PW\" binary 0011"}, "no password is stored"},
      {"AutoStart 0", {PasswordLine(kDeskhostPassword), "\"AutoStart\" dword 0"}, "AutoStart is off"},
  };
  // Each case rewrites the user hive, always adding the fixture's port, so only the listed values
  // differ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto values = c.values;
    values.push_back("\"Port\" dword " + std::to_string(port_));
    WriteUserHive(env_, values);
    // The log persists across cases, so the count taken before this run lets the check require
    // exactly one new line.
    const int before = CountText(Log(), c.logged);
    DeskhostProcess p({"-s"}, programs_.path());
    const uint64_t deadline = platform::MonotonicMs() + 10000;
    while (CountText(Log(), c.logged) == before && platform::MonotonicMs() < deadline) platform::SleepMs(20);
    EXPECT_EQ(CountText(Log(), c.logged), before + 1);
    EXPECT_FALSE(Probe("127.0.0.1", port_, false, 300));
    EXPECT_EQ(p.Exit(), 0);
  }
}

// A hive that another user could have written is not trusted: its password
// does not count, so the server stays stopped.
TEST_F(StartupTest, AUserHiveOthersCouldWriteCountsAsEmptyAndTheServerStaysStopped) {
  const std::string hive = platform::SettingsHive::UserHivePath();
  // Mode 0666 makes the hive writable by group and others.
  ASSERT_EQ(::chmod(hive.c_str(), 0666), 0);
  DeskhostProcess p({"-s"}, programs_.path());
  EXPECT_TRUE(WaitForText(Log(), "no password is stored", 10000));
  EXPECT_FALSE(Probe("127.0.0.1", port_, false, 300));
  EXPECT_EQ(p.Exit(), 0);
}

// The state directory holds the logs (viewers' names and addresses): one of
// the user's own that others may open is narrowed, one that cannot be made
// private stops the start with a clear line, and no other place is used.
TEST_F(StartupTest, TheStateDirectoryIsMadePrivateOrNothingStarts) {
  // mkdir's mode is reduced by the umask, while chmod sets exactly 0755, so the directory is known
  // to start open to others.
  const std::string state = env_.state_home() + "/corvantel-vuruze";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
  {
    FdCapture err(2);
    DeskhostProcess p({"-s"}, programs_.path());
    ASSERT_TRUE(p.WaitServing(port_));
    EXPECT_EQ(p.Exit(), 0);
    EXPECT_NE(err.Finish().find("was open to other users (mode 0755); it is now 0700"), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission bits and the setuid,
  // setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(Log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Replaced by a symlink to a private directory elsewhere: not followed.
  const std::string elsewhere = env_.Path("elsewhere");
  // The real directory moves aside and a symlink to it takes its place, so following the link
  // would reach a private directory.
  ASSERT_EQ(::rename(state.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), state.c_str()), 0);
  // The log's content before the run, so the check can prove nothing was appended through the
  // link.
  const std::string before = ReadFileText(elsewhere + "/CVLog.txt");
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // Records whether a CVLog.txt already exists in the working directory, so the check compares
  // against that state instead of requiring absence.
  const bool cwd_log = ::access("CVLog.txt", F_OK) == 0;
  FdCapture err(2);
  // Exit code 1: the start stops instead of falling back to another place.
  EXPECT_EQ(RunToEnd({"-s"}), 1);
  EXPECT_NE(err.Finish().find("the state directory " + state + " cannot be used"), std::string::npos);
  EXPECT_EQ(ReadFileText(elsewhere + "/CVLog.txt"), before);
  EXPECT_EQ(::access("CVLog.txt", F_OK) == 0, cwd_log) << "a log in the current directory " << cwd;
  EXPECT_FALSE(Probe("127.0.0.1", port_, false, 300));
}

}  // namespace
}  // namespace cv::test
