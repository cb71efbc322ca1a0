// The media monitor's poll chain on a real worker thread.
#include <gtest/gtest.h>

#include <atomic>

#include "netbridge/p2p/invoke.h"
#include "netbridge/session/cvr/media_monitor.h"
#include "netbridge/tests/p2p_test_support.h"

namespace {

struct FakeChannel {
  bool answer = true;
  std::atomic<int> polls{0};
  bool GetStats(cricket::MediaInfo* info) {
    ++polls;
    if (answer) info->words[0] = 7;
    return answer;
  }
};

struct Reports : sigslot::has_slots {
  std::atomic<int> count{0};
  std::atomic<int> last_word{0};
  void OnUpdate(FakeChannel*, const cricket::MediaInfo& info) {
    last_word = info.words[8];
    ++count;
  }
};

TEST(MediaMonitorTest, PollsAtTheIntervalOnceAndStopEndsTheChain) {
  talk_base::Thread worker, monitor;
  worker.Start();
  monitor.Start();
  FakeChannel channel;
  channel.answer = false;
  Reports reports;
  auto m = std::make_unique<cricket::MediaMonitorT<FakeChannel>>(&channel, &worker, &monitor);
  m->SignalUpdate.connect(&reports, &Reports::OnUpdate);
  m->Start(0);  // at least 100 ms
  m->Start(0);  // a second start adds no second chain
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(p2ptest::WaitUntil([&] { return reports.count >= 4; }, 5000));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, std::chrono::milliseconds(290));
  EXPECT_EQ(reports.last_word, -1);  // the channel answered false
  m->Stop();
  cricket::InvokeOn(&worker, [] {});
  const int polls = channel.polls;
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // no poll may come
  EXPECT_EQ(channel.polls, polls);
  m.reset();
  monitor.Stop();
  worker.Stop();
}

}  // namespace
