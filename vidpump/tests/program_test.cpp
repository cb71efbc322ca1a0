// vidpump itself: exit codes, the display mode through every ending, and the
// benchmark run, on a private Xvfb with a fake deskhost on a free port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/display_modes.h"
#include "platform/named_event.h"
#include "tests/support/x11_test_tools.h"
#include "tests/support/fake_links/fake_links.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"
#include "vidpump/tests/display_mode_fixture.h"

// Handed to posix_spawn, so vidpump inherits the test's environment, including the DISPLAY the
// fixture set.
extern char** environ;

namespace cv::vidpump {
namespace {

// vidpump started with a chosen argv[0], standard output in a file.
class Vidpump {
 public:
  // argv[0] is the caller's choice so that a test can pass a program name that looks like an
  // option.
  Vidpump(const std::string& out_path, const std::vector<std::string>& args, const std::string& argv0 = "vidpump")
      : out_path_(out_path) {
    std::vector<std::string> all = {argv0};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which outlives the posix_spawn call below.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output goes to a file truncated on each start, so Output shows only this run.
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = test::BinPath("vidpump");
    // A failed spawn leaves pid_ at -1, which started() reports and the destructor skips.
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Vidpump() {
    // A process whose exit code was already collected is not killed or waited for again.
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The 8-bit exit code, or -1 when it still runs after timeout_ms.
  int Wait(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!code_) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A death by signal becomes 128 plus the signal number; exit codes keep only 8 bits, so -2
        // reads as 254.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // A timeout leaves code_ empty, so the destructor still kills the process.
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *code_;
  }
  void Signal(int sig) { kill(pid_, sig); }
  std::string Output() const { return test::ReadFileText(out_path_); }

 private:
  std::string out_path_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

class ProgramTest : public DisplayModeFixture {
 protected:
  // Polls every 50 ms, because vidpump changes the mode from its own process at its own pace.
  bool WaitForScreen(std::pair<int, int> size, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Screen() == size) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Out() { return env_.Path("vidpump.out"); }

  // vidpump streaming a 1024x768 session to a fake deskhost, the display
  // switched; the caller ends it.
  std::unique_ptr<Vidpump> StartSession(test::FakeVideoHost& host) {
    auto vp = std::make_unique<Vidpump>(Out(), std::vector<std::string>{"-p", std::to_string(host.port()), "-r",
                                                                        "1024,768", "-c", "0x00000000,0x00000000"});
    // EXPECT rather than ASSERT, because this helper returns a value; a failure is still recorded
    // and the caller goes on.
    EXPECT_TRUE(vp->started());
    EXPECT_TRUE(host.AcceptLinks(15000));
    EXPECT_TRUE(WaitForScreen({1024, 768}, 15000)) << "the display was not switched";
    return vp;
  }
};

TEST_F(ProgramTest, UnusableCommandLinesPrintUsageAndEndWithOne) {
  // Each entry must end with exit code 1 and print the usage text.
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},      {"/?"},      {"-z"},      {"-r", "1023,768"}, {"-r", "0,768"}, {"-r", "16384,16384"},
      {"-r", "x"}, {"-p", "0"}, {"-b", "-5"}};
  for (const auto& args : cases) {
    Vidpump vp(Out(), args);
    ASSERT_TRUE(vp.started());
    EXPECT_EQ(vp.Wait(10000), 1) << args[0];
    // rfind from position 0 returns 0 only when the output begins with the usage line.
    EXPECT_EQ(vp.Output().rfind("Usage: vidpump [-h] [-p <port_num>]", 0), 0u) << vp.Output();
  }
  // None of the refused command lines switched the display.
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(ProgramTest, TrialStartConnectsBothLinksSignalsTheEventAndEndsWithTwo) {
  // Created before vidpump starts; after vidpump ends, the test expects it to be signalled.
  auto event = platform::NamedEvent::Create("GdiExitEvent");
  ASSERT_TRUE(event);
  test::FakeVideoHost host;
  ASSERT_TRUE(host.listening());
  // argv[0] looks like "-h": it must not be read.
  Vidpump vp(Out(), {"-f", "-p", std::to_string(host.port())}, "-h");
  ASSERT_TRUE(vp.started());
  EXPECT_TRUE(host.AcceptLinks(15000));
  // A trial start ends by itself with 2 once both links are connected.
  EXPECT_EQ(vp.Wait(20000), 2);
  EXPECT_EQ(event->Wait(0), platform::NamedEvent::WaitResult::kSignalled);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(ProgramTest, TrialStartWithoutDeskhostStillEndsWithTwo) {
  test::FakeVideoHost gone;
  const uint16_t port = gone.port();
  gone = test::FakeVideoHost(0);  // the port is free again: nobody listens
  Vidpump vp(Out(), {"-f", "-p", std::to_string(port)});
  ASSERT_TRUE(vp.started());
  EXPECT_EQ(vp.Wait(20000), 2);
}

TEST_F(ProgramTest, WithoutDeskhostTheLinksAreTriedThenTheFirstReadEndsItWithMinusTwo) {
  test::FakeVideoHost gone;
  const uint16_t port = gone.port();
  gone = test::FakeVideoHost(0);  // nobody listens on the port now
  const auto begin = std::chrono::steady_clock::now();
  Vidpump vp(Out(), {"-p", std::to_string(port), "-r", "1024,768"});
  ASSERT_TRUE(vp.started());
  // 254 is -2 cut to 8 bits.
  EXPECT_EQ(vp.Wait(20000), 254);
  // The start delay and eight attempts 200 ms apart came first.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3500));
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(ProgramTest, ExitEventRestoresTheDisplayAndEndsWithZero) {
  auto event = platform::NamedEvent::Create("GdiExitEvent");
  ASSERT_TRUE(event);
  test::FakeVideoHost host;
  auto vp = StartSession(host);
  // Setting the event ends the session with 0, and the display is restored before the exit.
  ASSERT_TRUE(event->Set().ok());
  EXPECT_EQ(vp->Wait(15000), 0);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(ProgramTest, SigtermRestoresTheDisplayAndEndsWithTwo) {
  test::FakeVideoHost host;
  auto vp = StartSession(host);
  vp->Signal(SIGTERM);
  // 2 rather than 128 + SIGTERM shows that vidpump catches the signal and exits by itself.
  EXPECT_EQ(vp->Wait(15000), 2);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(ProgramTest, ClosedLinksRestoreTheDisplayAndEndWithMinusTwo) {
  test::FakeVideoHost host;
  auto vp = StartSession(host);
  // Closing both links ends vidpump with -2, seen here as 254.
  host.CloseVideo();
  host.CloseControl();
  EXPECT_EQ(vp->Wait(15000), 254);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(ProgramTest, QuitMessageRestoresTheDisplayAndEndsWithTen) {
  test::FakeVideoHost host;
  auto vp = StartSession(host);
  // This control message ends vidpump with exit code 10.
  ASSERT_TRUE(host.SendControl(256, 0, 0));
  EXPECT_EQ(vp->Wait(15000), 10);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(ProgramTest, BenchmarkRunPrintsStatisticsAndRestoresTheDisplay) {
  Vidpump vp(Out(), {"-b", "2", "-r", "1024,768"});
  ASSERT_TRUE(vp.started());
  EXPECT_TRUE(WaitForScreen({1024, 768}, 15000));
  EXPECT_EQ(vp.Wait(30000), 0);
  const std::string out = vp.Output();
  int samples = -1;
  double seconds = 0, fps = 0;
  const auto at = out.find("Total samples: ");
  ASSERT_NE(at, std::string::npos) << out;
  // sscanf must fill all three fields, or the statistics block is not in the expected form.
  ASSERT_EQ(std::sscanf(out.c_str() + at, "Total samples: %d\nTime used: %lf\nFPS is: %lf", &samples, &seconds, &fps),
            3)
      << out;
  EXPECT_GT(samples, 0);
  // The run lasts at least the 2 given with -b.
  EXPECT_GE(seconds, 2.0);
  EXPECT_GT(fps, 0.0);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST(ProgramDepth16Test, BenchmarkRunsOnASixteenBitDisplay) {
  test::TempEnv env;
  // A standalone test on a 16-bit Xvfb with its own environment; the display mode is not checked
  // afterwards.
  test::XvfbServer xvfb({.width = 1024, .height = 768, .depth = 16});
  ASSERT_TRUE(xvfb.started()) << xvfb.error();
  env.Set("DISPLAY", xvfb.display());
  Vidpump vp(env.Path("out"), {"-b", "1", "-r", "800,600"});
  ASSERT_TRUE(vp.started());
  EXPECT_EQ(vp.Wait(30000), 0);
  int samples = -1;
  const std::string out = vp.Output();
  const auto at = out.find("Total samples: ");
  ASSERT_NE(at, std::string::npos) << out;
  // The result of sscanf is not checked; if parsing fails, samples stays -1 and the next check
  // fails.
  std::sscanf(out.c_str() + at, "Total samples: %d", &samples);
  EXPECT_GT(samples, 0);
}

}  // namespace
}  // namespace cv::vidpump
