// Message queues and threads: order, delays, Clear, Send inline and across
// threads (also two threads sending to each other), handlers that die.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "netbridge/base/thread.h"

namespace talk_base {
namespace {

// Counts its own destructions, so that lost or double-deleted data shows.
struct CountedData : MessageData {
  // Each deletion bumps the shared counter, which the tests compare with the number of messages
  // whose data should have been freed.
  explicit CountedData(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }
  std::atomic<int>* deleted_;
};

class Recorder : public MessageHandler {
 public:
  // Records the id and the running thread under the lock, because workers call this while the test
  // thread reads; it then deletes pdata, so the handler owns any data it is given.
  void OnMessage(Message* msg) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ids_.push_back(msg->message_id);
      threads_.push_back(Thread::Current());
    }
    delete msg->pdata;
  }
  // Returns a copy, so callers can read it without holding the lock.
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(lock_);
    return ids_;
  }
  std::vector<Thread*> threads() {
    std::lock_guard<std::mutex> lock(lock_);
    return threads_;
  }

 private:
  std::mutex lock_;
  std::vector<uint32_t> ids_;
  std::vector<Thread*> threads_;
};

TEST(MessageQueueTest, PostedMessagesRunInOrderAndDelayedOnesByTheirTime) {
  Thread t;
  Recorder r;
  // The arguments are the delay in ms, the handler and the id; delayed messages run by due time
  // after the immediate ones, giving 1, 2, then 20 at 60 ms and 30 at 120 ms.
  t.PostDelayed(120, &r, 30);
  t.PostDelayed(60, &r, 20);
  t.Post(&r, 1);
  t.Post(&r, 2);
  const auto t0 = std::chrono::steady_clock::now();
  t.ProcessMessages(400);
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{1, 2, 20, 30}));
  // Id 30 waited 120 ms, so the 400 ms loop cannot have finished earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(120));
  EXPECT_EQ(t.size(), 0u);
}

TEST(MessageQueueTest, ClearRemovesPendingAndDelayedMessagesAndDeletesTheirData) {
  Thread t;
  Recorder a, b;
  std::atomic<int> deleted{0};
  t.Post(&a, 1, new CountedData(&deleted));
  t.PostDelayed(50, &a, 2, new CountedData(&deleted));
  t.PostDelayed(50, &a, 3, new CountedData(&deleted));
  t.Post(&b, 2, new CountedData(&deleted));
  // Only id 2 of handler a: pending and delayed alike.
  t.Clear(&a, 2);
  // Only a's delayed id 2 matches, and b's id 2 stays because its handler differs: 4 messages
  // minus 1 leaves 3.
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(t.size(), 3u);
  // Taken messages are handed over, not deleted.
  MessageList removed;
  // With a list given, a's ids 1 and 3 move into it with their data still alive, so the test
  // deletes that data itself.
  t.Clear(&a, MQID_ANY, &removed);
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(deleted, 1);
  for (auto& m : removed) delete m.pdata;
  t.ProcessMessages(150);
  EXPECT_TRUE(a.ids().empty());
  EXPECT_EQ(b.ids(), (std::vector<uint32_t>{2}));
  // The total of 4 is 1 cleared + 2 removed + 1 deleted by b after running.
  EXPECT_EQ(deleted, 4);
}

TEST(MessageQueueTest, AHandlerThatDiesTakesItsMessagesAlong) {
  Thread t;
  std::atomic<int> deleted{0};
  {
    Recorder gone;
    t.Post(&gone, 1, new CountedData(&deleted));
    t.PostDelayed(10, &gone, 2, new CountedData(&deleted));
  }
  // Destroying gone took both its pending and its delayed message out of the queue and freed their
  // data.
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(deleted, 2);
  t.ProcessMessages(50);  // nothing left to call into a dead handler
}

TEST(MessageQueueTest, QueueingFromManyThreadsLosesNothing) {
  Thread t;
  ASSERT_TRUE(t.Start());
  Recorder r;
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      // 4 posters × 500 = 2000 messages, all posted while the worker drains the queue at the same
      // time.
      for (int n = 0; n < 500; ++n) t.Post(&r, 1);
    });
  }
  for (auto& p : posters) p.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The worker runs asynchronously, so the test polls with a 10 s deadline instead of expecting
  // the count at once.
  while (r.ids().size() < 2000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(r.ids().size(), 2000u);
  for (Thread* on : r.threads()) ASSERT_EQ(on, &t);
  t.Stop();
}

TEST(ThreadTest, SendFromTheSameThreadRunsInline) {
  Thread t;
  t.WrapCurrent();
  Recorder r;
  // After WrapCurrent, t is the current thread, so Send calls the handler directly without any
  // loop running.
  t.Send(&r, 7);
  EXPECT_EQ(r.ids(), (std::vector<uint32_t>{7}));  // before any loop ran
  EXPECT_EQ(r.threads()[0], &t);
  t.UnwrapCurrent();
}

TEST(ThreadTest, SendRunsOnTheTargetAndWaitsForIt) {
  Thread worker;
  ASSERT_TRUE(worker.Start());
  struct Slow : MessageHandler {
    std::atomic<bool> done{false};
    Thread* ran_on = nullptr;
    void OnMessage(Message*) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ran_on = Thread::Current();
      done = true;
    }
  } slow;
  worker.Send(&slow, 1);
  // Send returns only once the 100 ms handler has finished, so done is already set without any
  // waiting here.
  EXPECT_TRUE(slow.done);
  EXPECT_EQ(slow.ran_on, &worker);
  worker.Stop();
}

// A handler on A sends to B, whose handler sends back to A while A waits:
// A must run B's send, or both wait for ever.
TEST(ThreadTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  Thread a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Recorder back;
  struct ToA : MessageHandler {
    Thread* a;
    Recorder* back;
    void OnMessage(Message*) override { a->Send(back, 99); }
  } to_a;
  to_a.a = &a;
  to_a.back = &back;
  struct ToB : MessageHandler {
    Thread* b;
    MessageHandler* next;
    std::atomic<bool> done{false};
    void OnMessage(Message*) override {
      b->Send(next, 1);
      done = true;
    }
  } to_b;
  to_b.b = &b;
  to_b.next = &to_a;
  // A runs to_b, which sends to B; B runs to_a, which sends back to A while A is still blocked in
  // its own Send.
  a.Post(&to_b, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!to_b.done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(to_b.done);
  EXPECT_EQ(back.ids(), (std::vector<uint32_t>{99}));
  // The reply ran on A, so A's waiting Send handled the incoming send.
  EXPECT_EQ(back.threads()[0], &a);
  a.Stop();
  b.Stop();
}

TEST(ThreadTest, SendToAStoppedThreadReturnsWithoutRunning) {
  Thread t;
  ASSERT_TRUE(t.Start());
  t.Stop();
  Recorder r;
  std::atomic<int> deleted{0};
  t.Send(&r, 1, new CountedData(&deleted));
  EXPECT_TRUE(r.ids().empty());
  // The handler never runs, but the message data is still deleted.
  EXPECT_EQ(deleted, 1);
}

TEST(ThreadTest, QuitFromAnotherThreadEndsRun) {
  Thread t;
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t.Quit();
  });
  t.WrapCurrent();
  // Run returns once the other thread's Quit arrives about 50 ms in, and IsQuitting stays true
  // afterwards.
  t.Run();  // returns once quit
  t.UnwrapCurrent();
  quitter.join();
  EXPECT_TRUE(t.IsQuitting());
}

}  // namespace
}  // namespace talk_base
