#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

constexpr char kHelper[] = "platform_test_child";

using ::cv::test::ReadFileText;

// Starts the helper in a mode that creates a ready file once its signal
// set-up is done, and waits (bounded) for that file.
ChildProcess StartReady(const test::TempEnv& env, const std::string& mode) {
  std::string ready = env.Path(mode + ".ready");
  auto child = ChildProcess::Spawn(kHelper, {mode, ready});
  EXPECT_TRUE(child.ok()) << child.error();
  if (!child) return {};
  for (uint64_t end = MonotonicMs() + 10000; !std::filesystem::exists(ready);) {
    if (MonotonicMs() > end) {
      ADD_FAILURE() << "helper never became ready";
      break;
    }
    SleepMs(5);
  }
  return std::move(*child);
}

TEST(ChildProcessTest, ArgvZeroIsTheBareNameFollowedByTheSwitches) {
  test::TempEnv env;
  std::string out = env.Path("argv.txt");
  auto child = ChildProcess::Spawn(kHelper, {"argv", out, "-p", "16784", "-r 1024,768"});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->Wait(10000), std::optional<int>(0));
  EXPECT_EQ(ReadFileText(out), "platform_test_child\nargv\n" + out + "\n-p\n16784\n-r 1024,768\n");
}

TEST(ChildProcessTest, ExitCodesAreEightBits) {
  const struct {
    const char* arg;
    int code;
  } kCases[] = {{"0", 0}, {"2", 2}, {"259", 3}, {"-1", 255}, {"-2", 254}, {"-3", 253}};
  for (const auto& c : kCases) {
    auto child = ChildProcess::Spawn(kHelper, {"exit", c.arg});
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(child->Wait(10000), std::optional<int>(c.code)) << c.arg;
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->Poll(), std::optional<int>(c.code));  // the code is kept
    EXPECT_EQ(child->Terminate(), c.code);                 // nothing left to end
  }
}

TEST(ChildProcessTest, PollSeesNothingWhileRunningAndTerminateGivesCode2) {
  test::TempEnv env;
  ChildProcess child = StartReady(env, "term-exit2");
  ASSERT_TRUE(child.running());
  EXPECT_EQ(child.Poll(), std::nullopt);
  EXPECT_EQ(child.Wait(50), std::nullopt);
  uint64_t start = MonotonicMs();
  EXPECT_EQ(child.Terminate(5000), 2);
  EXPECT_LT(MonotonicMs() - start, 4000u);  // ended by SIGTERM, not after the grace
  EXPECT_FALSE(child.running());
}

TEST(ChildProcessTest, ChildIgnoringSigtermIsKilledAfterTheGrace) {
  test::TempEnv env;
  ChildProcess child = StartReady(env, "ignore-term");
  uint64_t start = MonotonicMs();
  EXPECT_EQ(child.Terminate(200), 128 + SIGKILL);
  EXPECT_GE(MonotonicMs() - start, 200u);
}

TEST(ChildProcessTest, SignalsWeIgnoreAreNotPassedOn) {
  test::TempEnv env;
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ign, &old);
  ChildProcess child = StartReady(env, "sleep");
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(child.Terminate(5000), 128 + SIGTERM);
}

TEST(ChildProcessTest, DestructorEndsAndReapsARunningChild) {
  test::TempEnv env;
  pid_t pid;
  {
    ChildProcess child = StartReady(env, "term-exit2");
    pid = child.pid();
    ChildProcess moved = std::move(child);  // the new owner ends it, once
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.Terminate(), -1);
  }
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);  // already reaped: no zombie left
}

TEST(ChildProcessTest, NoDescriptorOfOursReachesTheChild) {
  test::TempEnv env;
  // Descriptors opened without close-on-exec must not leak either.
  int loose = open("/dev/null", O_RDONLY);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string out = env.Path("fds.txt");
  auto child = ChildProcess::Spawn(kHelper, {"fds", out});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->Wait(10000), std::optional<int>(0));
  EXPECT_EQ(ReadFileText(out), "");
  close(loose);
  close(fds[0]);
  close(fds[1]);
}

TEST(ChildProcessTest, DescriptorsHandedOverReachTheChildAndNothingElse) {
  test::TempEnv env;
  int loose = open("/dev/null", O_RDONLY);  // not close-on-exec: must not leak
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string out = env.Path("fds.txt");
  auto child = ChildProcess::Spawn(kHelper, {"fds", out}, {}, {{0, -1}, {3, fds[1]}});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->Wait(10000), std::optional<int>(0));
  EXPECT_EQ(ReadFileText(out), "3\n");
  EXPECT_FALSE(ChildProcess::Spawn(kHelper, {"fds", out}, {}, {{-1, fds[1]}}).ok());
  close(loose);
  close(fds[0]);
  close(fds[1]);
}

// A listening socket handed over as sd_listen_fds expects it: descriptor
// 3, LISTEN_FDS=1 and LISTEN_PID the child's own (a hand-over of our own
// environment is not passed on, other LISTEN_ names are), nothing else of
// ours, signals at their defaults and none blocked; the caller's signal mask
// is as it was, and its copy of the listener still listens.
TEST(ChildProcessTest, AListenerHandedOverIsTheChildsDescriptorThreeAndNamedInItsEnvironment) {
  test::TempEnv env;
  env.Set("LISTEN_FDS", "4");
  env.Set("LISTEN_PID", std::to_string(::getpid()));
  env.Set("LISTEN_FDNAMES", "earlier");
  env.Set("LISTEN_BACKLOG", "5");
  int loose = open("/dev/null", O_RDONLY);  // not close-on-exec: must not leak
  auto listener = Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ign, &old);
  sigset_t usr1, before, after;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &before);
  std::string out = env.Path("handed.txt");
  auto child = ChildProcess::SpawnHandingListeners(kHelper, {"handed", out}, {}, {listener->fd()});
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->Wait(10000), std::optional<int>(0));
  EXPECT_EQ(ReadFileText(out),
            "3\nLISTEN_FDS=1\nLISTEN_PID=self\nLISTEN_FDNAMES=none\nLISTEN_BACKLOG=5\nSIGTERM default\nmask empty\n");
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1) << "the caller's mask is given back";
  EXPECT_EQ(sigismember(&after, SIGTERM), 0) << "the caller's mask is given back";
  // Ours stays ours: the child has gone, and a connection is still taken.
  auto connected = Socket::Connect("127.0.0.1", listener->LocalPort(), 2000);
  ASSERT_TRUE(connected) << connected.error();
  auto waiting = listener->WaitReadable(2000);
  ASSERT_TRUE(waiting && *waiting);
  EXPECT_TRUE(listener->Accept(nullptr).ok());
  // The exec's error comes back as the spawn's, and so does one of the
  // child's set-up before it (a descriptor that is not open).
  EXPECT_EQ(ChildProcess::SpawnHandingListeners("no_such_program", {}, {}, {listener->fd()}).error(), ENOENT);
  const int not_open = loose + 100;
  ASSERT_EQ(fcntl(not_open, F_GETFD), -1);
  EXPECT_EQ(ChildProcess::SpawnHandingListeners(kHelper, {"exit", "0"}, {}, {not_open}).error(), EBADF);
  EXPECT_EQ(ChildProcess::SpawnHandingListeners("../x", {}, {}, {listener->fd()}).error(), EINVAL);
  EXPECT_EQ(ChildProcess::SpawnHandingListeners(kHelper, {}, {}, {}).error(), EINVAL);
  close(loose);
}

TEST(ChildProcessTest, BadOrMissingProgramsFailToStart) {
  test::TempEnv env;
  for (const char* name : {"", ".", "..", "../tests/platform_test_child", "/bin/true", "sub/x"})
    EXPECT_EQ(ChildProcess::Spawn(name, {}).error(), EINVAL) << name;
  EXPECT_EQ(ChildProcess::Spawn("no_such_program", {}).error(), ENOENT);
  // A program of that name on PATH is not used.
  EXPECT_EQ(ChildProcess::Spawn("true", {}).error(), ENOENT);
  // Explicit directory.
  auto child = ChildProcess::Spawn(kHelper, {"exit", "5"}, ExecutableDir());
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->Wait(-1), std::optional<int>(5));
  std::ofstream(env.Path("not_executable")) << "#!/bin/sh\n";
  EXPECT_EQ(ChildProcess::Spawn("not_executable", {}, env.root()).error(), EACCES);
}

}  // namespace
}  // namespace cv::platform
