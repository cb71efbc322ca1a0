/*
 * Tests a named event shared between processes: Create makes it and clears any signal left from
 * before, Open attaches to an existing one, Set leaves one signal that a single Wait takes, and
 * Unlink removes the name. Most checks run the helper program in its event-wait mode, whose exit
 * code the tests read as 0 for signalled, 1 for timed out and 4 for a missing event.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

using WaitResult = NamedEvent::WaitResult;
constexpr char kHelper[] = "platform_test_child";
constexpr char kEvent[] = "GdiExitEvent";

// Runs the helper to its end (bounded) and returns its exit code.
int RunHelper(const std::vector<std::string>& args) {
  auto child = ChildProcess::Spawn(kHelper, args);
  EXPECT_TRUE(child.ok()) << child.error();
  if (!child) return -1;
  auto code = child->Wait(10000);
  EXPECT_TRUE(code.has_value()) << "helper did not end";
  return code.value_or(-1);
}

// The timeout is passed to the helper as text; a failed spawn gives an empty ChildProcess.
ChildProcess StartWaiter(const std::string& timeout_ms) {
  auto child = ChildProcess::Spawn(kHelper, {"event-wait", kEvent, timeout_ms});
  EXPECT_TRUE(child.ok()) << child.error();
  return child ? std::move(*child) : ChildProcess();
}

TEST(NamedEventTest, OpenOfAMissingEventFailsWithEnoent) {
  test::TempEnv env;
  auto ev = NamedEvent::Open(kEvent);
  ASSERT_FALSE(ev.ok());
  EXPECT_EQ(ev.error(), ENOENT);
  EXPECT_EQ(RunHelper({"event-wait", kEvent, "0"}), 4);
}

TEST(NamedEventTest, SetsWithNobodyWaitingSaturateAtOne) {
  test::TempEnv env;
  auto ev = NamedEvent::Create(kEvent);
  ASSERT_TRUE(ev.ok()) << ev.error();
  // Two sets with nobody waiting leave a single signal: the first waiter takes it, and the second
  // waiter and the parent's own Wait(0) both time out.
  ASSERT_TRUE(ev->Set().ok());
  ASSERT_TRUE(ev->Set().ok());
  EXPECT_EQ(RunHelper({"event-wait", kEvent, "0"}), 0);    // takes the signal
  EXPECT_EQ(RunHelper({"event-wait", kEvent, "100"}), 1);  // nothing left
  EXPECT_EQ(ev->Wait(0), WaitResult::kTimeout);
}

TEST(NamedEventTest, OneSetReleasesOneOfTwoWaitingProcesses) {
  test::TempEnv env;
  auto ev = NamedEvent::Create(kEvent);
  ASSERT_TRUE(ev.ok()) << ev.error();
  ChildProcess a = StartWaiter("20000"), b = StartWaiter("20000");
  ASSERT_TRUE(a.running() && b.running());
  SleepMs(200);  // let both reach their wait (a signal given earlier is kept anyway)
  ASSERT_TRUE(ev->Set().ok());
  std::optional<int> ca, cb;
  // Polls both children every 10 ms until either ends or 10 seconds pass.
  for (uint64_t end = MonotonicMs() + 10000; !ca && !cb && MonotonicMs() < end;) {
    SleepMs(10);
    ca = a.Poll();
    cb = b.Poll();
  }
  ASSERT_TRUE(ca || cb) << "no waiter released";
  ASSERT_FALSE(ca && cb) << "one set released both waiters";
  EXPECT_EQ(ca ? *ca : *cb, 0);
  ChildProcess& other = ca ? b : a;
  // The other waiter must still be waiting 300 ms later; a second Set then releases it.
  EXPECT_FALSE(other.Wait(300).has_value()) << "the second waiter was released too";
  ASSERT_TRUE(ev->Set().ok());
  EXPECT_EQ(other.Wait(10000), std::optional<int>(0));
}

TEST(NamedEventTest, CreateClearsASignalLeftByAnEarlierSession) {
  test::TempEnv env;
  // The helper creates and sets the event and exits, leaving a signal that Create here must clear.
  ASSERT_EQ(RunHelper({"event-create-set", kEvent}), 0);
  auto ev = NamedEvent::Create(kEvent);
  ASSERT_TRUE(ev.ok()) << ev.error();
  EXPECT_EQ(RunHelper({"event-wait", kEvent, "100"}), 1);
  ASSERT_TRUE(ev->Set().ok());
  EXPECT_EQ(RunHelper({"event-wait", kEvent, "5000"}), 0);
}

TEST(NamedEventTest, AWaiterKilledMidWaitDoesNotStopTheNextOne) {
  test::TempEnv env;
  auto ev = NamedEvent::Create(kEvent);
  ASSERT_TRUE(ev.ok()) << ev.error();
  for (int i = 0; i < 3; ++i) {
    ChildProcess waiter = StartWaiter("-1");
    SleepMs(100);
    // Each waiter dies by SIGTERM in the middle of its wait; the waiter started after them must
    // still be released by one Set.
    EXPECT_EQ(waiter.Terminate(2000), 128 + SIGTERM);
  }
  ChildProcess next = StartWaiter("20000");
  SleepMs(100);
  ASSERT_TRUE(ev->Set().ok());
  EXPECT_EQ(next.Wait(10000), std::optional<int>(0));
}

TEST(NamedEventTest, WaitTimesOutAndAnUnlinkedEventKeepsWorkingForItsHolders) {
  test::TempEnv env;
  auto ev = NamedEvent::Create(kEvent);
  ASSERT_TRUE(ev.ok()) << ev.error();
  auto other = NamedEvent::Open(kEvent);
  ASSERT_TRUE(other.ok()) << other.error();
  uint64_t start = MonotonicMs();
  EXPECT_EQ(ev->Wait(80), WaitResult::kTimeout);
  EXPECT_GE(MonotonicMs() - start, 80u);
  // After Unlink the name is gone for Open, but handles opened before still share one event, so
  // Set on one wakes the other.
  NamedEvent::Unlink(kEvent);
  EXPECT_EQ(NamedEvent::Open(kEvent).error(), ENOENT);
  ASSERT_TRUE(other->Set().ok());
  EXPECT_EQ(ev->Wait(1000), WaitResult::kSignalled);
}

TEST(NamedEventTest, UnsafeNamesAndFilesAreRefused) {
  test::TempEnv env;
  for (const char* name : {"", "a/b", "../x"}) {
    EXPECT_EQ(NamedEvent::Create(name).error(), EINVAL) << name;
    EXPECT_EQ(NamedEvent::Open(name).error(), EINVAL) << name;
  }
  ASSERT_TRUE(NamedEvent::Create(kEvent).ok());
  std::string file = env.runtime_dir() + "/corvantel-vuruze/GdiExitEvent.event";
  // The event lives in a file under the runtime directory; once that file is open to others, both
  // Open and Create refuse it with EPERM.
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(NamedEvent::Open(kEvent).error(), EPERM);
  EXPECT_EQ(NamedEvent::Create(kEvent).error(), EPERM);
  // An event file of another user (only root can make one here).
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    // Giving the file to another uid makes both calls refuse it as well.
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(NamedEvent::Open(kEvent).error(), EPERM);
    EXPECT_EQ(NamedEvent::Create(kEvent).error(), EPERM);
  }
}

}  // namespace
}  // namespace cv::platform
