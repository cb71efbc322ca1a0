// The records that a thread hands to the log's writer thread: how many may
// wait while the log takes none.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/logger.h"
#include "deskhost/server/server_log.h"

namespace cv::deskhost {
namespace {

// A back end of the process log that, while stalled, takes no record (each
// write waits); it counts the deferred test records it was given and keeps
// the count of those that were not written.
class StallingCount : public CLogger {
 public:
  explicit StallingCount(const char* tag) : CLogger(tag) {}
  int Init(const char*) override { return 0; }
  int Write(int, const char* format, va_list args) override {
    char text[kRecordSize];
    std::vsnprintf(text, sizeof text, format, args);
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [] { return !stalled_; });
    if (std::strstr(text, "deferred test record")) ++written_;
    int lost = 0;
    if (std::strstr(text, "were not written") && std::sscanf(text, "(%*[^)]) (%*d) %d records", &lost) == 1) {
      lost_ += lost;
    }
    return 0;
  }
  static void Stall(bool stalled) {
    std::lock_guard<std::mutex> l(lock_);
    stalled_ = stalled;
    changed_.notify_all();
  }
  static int written() {
    std::lock_guard<std::mutex> l(lock_);
    return written_;
  }
  static int lost() {
    std::lock_guard<std::mutex> l(lock_);
    return lost_;
  }
  // Counts from zero (the back end lives as long as the process log).
  static void Reset() {
    std::lock_guard<std::mutex> l(lock_);
    written_ = 0;
    lost_ = 0;
  }

 private:
  static inline std::mutex lock_;
  static inline std::condition_variable changed_;
  static inline bool stalled_ = false;
  static inline int written_ = 0;
  static inline int lost_ = 0;
};

// Records pushed while the log takes none: at most kMaxDeferred wait, those
// being written among them; the rest are counted, and the count is written.
// (The batch being written used to hold up to as many again.)
TEST(DeferredRecordsTest, AtMostTheCapWaitWhileTheLogTakesNone) {
  // Once for the process: a repeated run finds it there.
  static const bool added = ServerLog().AddLogger<StallingCount>("") == 0;
  ASSERT_TRUE(added);
  StallingCount::Reset();
  StallingCount::Stall(true);
  constexpr int kPushed = 3000;
  std::mutex lock;
  std::condition_variable changed;
  bool pushed = false;
  std::thread deferring([&] {
    DeferRecords();
    for (int i = 0; i < kPushed; ++i) DH_LOG(LOG_INFO, "deferred test record %d", i);
    {
      std::lock_guard<std::mutex> l(lock);
      pushed = true;
    }
    changed.notify_all();
    EndDeferring();  // waits until they are written
  });
  {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return pushed; });
  }
  StallingCount::Stall(false);
  deferring.join();
  EXPECT_LE(StallingCount::written(), static_cast<int>(kMaxDeferred));
  EXPECT_EQ(StallingCount::written() + StallingCount::lost(), kPushed) << "each one written or counted";
}

}  // namespace
}  // namespace cv::deskhost
