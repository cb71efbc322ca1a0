// A child handed a listener says it holds it: only its own process's
// READY=1 counts; a child that ends or says nothing is told apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

constexpr char kHelper[] = "platform_test_child";
using Outcome = ReadinessSocket::Outcome;

bool WaitForFile(const std::string& path) {
  for (const uint64_t end = MonotonicMs() + 10000; !std::filesystem::exists(path); SleepMs(5)) {
    if (MonotonicMs() > end) return false;
  }
  return true;
}

TEST(ReadinessSocketTest, OnlyTheChildsOwnReadyCounts) {
  test::TempEnv env;
  // The child's environment must not carry ours.
  env.Set("NOTIFY_SOCKET", env.Path("not-ours"));
  auto listener = Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  const std::string sent = env.Path("sent");
  // Where nothing counts, the wait starts once the helper has sent what it
  // sends (it creates `sent`), so that a wrong count could not be missed.
  const struct {
    const char* name;
    std::vector<std::string> args;
    Outcome outcome;
    bool cancel = false;
    std::optional<int> code = std::nullopt;  // of one that ended
  } cases[] = {
      {"it says READY=1", {"notify", "ready", sent}, Outcome::kReady},
      {"READY=1 among other lines", {"say", "STATUS=listening\nREADY=1\n", sent}, Outcome::kReady},
      {"a child of its own says it in its place", {"notify", "child", sent}, Outcome::kTimedOut},
      {"other texts", {"say", "STATUS=READY=1\nREADY=10\nready=1", sent}, Outcome::kTimedOut},
      {"it says nothing", {"sleep", sent}, Outcome::kTimedOut},
      {"it ends at once", {"exit", "3"}, Outcome::kEnded, false, 3},
      {"the wait is called off", {"sleep", sent}, Outcome::kCancelled, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sent);
    std::string path;
    {
      auto ready = ReadinessSocket::Create();
      ASSERT_TRUE(ready) << ready.error();
      const std::string entry = ready->EnvironmentEntry();
      path = entry.substr(entry.find('=') + 1);
      ASSERT_TRUE(std::filesystem::is_socket(path)) << path;
      EXPECT_EQ(path.rfind(env.runtime_dir(), 0), 0u) << "in the private runtime directory";
      auto child = ChildProcess::SpawnHandingListeners(kHelper, c.args, {}, {listener->fd()}, {entry});
      ASSERT_TRUE(child) << child.error();
      int timeout_ms = 20000;
      if (c.outcome == Outcome::kTimedOut) {
        ASSERT_TRUE(WaitForFile(sent));
        timeout_ms = 300;
      }
      const uint64_t start = MonotonicMs();
      const Outcome got = ready->WaitReady(*child, timeout_ms, [&c] { return c.cancel; });
      EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.outcome));
      if (c.outcome == Outcome::kTimedOut) {
        EXPECT_GE(MonotonicMs() - start, 300u);
      }
      if (c.code) {
        EXPECT_EQ(child->Poll(), c.code);
      }
      if (c.outcome == Outcome::kReady || c.outcome == Outcome::kCancelled) {
        EXPECT_FALSE(child->Poll().has_value());
      }
      child->Terminate(1000);
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "its file goes with it";
  }
  EXPECT_EQ(ChildProcess::SpawnHandingListeners(kHelper, {"exit", "0"}, {}, {listener->fd()}, {"NO_VALUE"}).error(),
            EINVAL);
}

}  // namespace
}  // namespace cv::platform
