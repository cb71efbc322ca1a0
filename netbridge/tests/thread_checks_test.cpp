// The thread checks: a method on its own thread passes, elsewhere it aborts
// (in builds that check); a thread that runs no loop, or none at all, passes.
#include <gtest/gtest.h>

#include "netbridge/base/thread_checks.h"

namespace talk_base {
namespace {

void MustRunOn(Thread* thread) { NB_DCHECK_RUN_ON(thread); }

TEST(ThreadChecksTest, RunsOnOnlyTheThreadItself) {
  Thread worker;
  EXPECT_TRUE(RunsOn(&worker));  // not started
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(RunsOn(&worker));
  EXPECT_TRUE(RunsOn(nullptr));
  bool on_worker = false;
  struct Probe : MessageHandler {
    Thread* target;
    bool* result;
    void OnMessage(Message*) override {
      *result = RunsOn(target);
      MustRunOn(target);
    }
  } probe;
  probe.target = &worker;
  probe.result = &on_worker;
  worker.Send(&probe);
  EXPECT_TRUE(on_worker);
  worker.Stop();
  EXPECT_TRUE(RunsOn(&worker));  // stopped: its owner ends its objects
}

#ifdef NB_THREAD_CHECKS
TEST(ThreadChecksDeathTest, OffItsThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Thread worker;
        worker.Start();
        MustRunOn(&worker);
      },
      "MustRunOn runs off its thread \\(thread\\)");
}
#endif

}  // namespace
}  // namespace talk_base
