// The address watcher against real address changes in a network namespace
// of the test's own: a change has the list built again on the watch's
// thread and is then reported on the UI thread; a change the watch saw just
// before its stop is not reported after it; a server that no longer serves
// gets no new list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "deskhost/ui/address_watcher.h"
#include "tests/support/net_namespace.h"
#include "tests/support/wait_until.h"

namespace cv::ui {
namespace {

class AddressWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns_.ok()) GTEST_SKIP() << "needs root for a network namespace";
    QObject::connect(&watcher_, &AddressWatcher::AddressesChanged, [this] {
      reported_on_ui_thread_ = reported_on_ui_thread_ && QThread::currentThread() == qApp->thread();
      ++reports_;
    });
  }
  // The watch opens its socket inside the namespace, so only the test's own
  // changes reach it. (The watcher is the UI thread's; only its start runs
  // on the namespace's thread.)
  void Start() {
    ASSERT_TRUE(ns_.Inside([this] { watcher_.StartAddressWatch(); }));
  }
  // Runs the UI thread's events until `done`; false after 20 s.
  template <class Pred>
  bool ProcessUntil(Pred done) {
    return test::WaitUntil(
        [&] {
          QCoreApplication::processEvents();
          return done();
        },
        20000);
  }

  test::NetNamespace ns_{"cvaddr", {"link set lo up"}};
  std::atomic<bool> serving_{true};
  std::atomic<int> serving_asked_{0};
  std::atomic<int> rebuilds_{0};
  std::atomic<bool> rebuilt_off_ui_thread_{true};
  int reports_ = 0;
  bool reported_on_ui_thread_ = true;
  // Last, so that it stops before the namespace goes.
  AddressWatcher watcher_{[this] {
                            ++serving_asked_;
                            return serving_.load();
                          },
                          [this] {
                            if (QThread::currentThread() == qApp->thread()) rebuilt_off_ui_thread_ = false;
                            ++rebuilds_;
                          }};
};

TEST_F(AddressWatcherTest, AnAddedAndARemovedAddressAreEachRebuiltThenReportedOnTheUiThread) {
  Start();
  ASSERT_TRUE(ns_.Ip("addr add 10.79.0.1/32 dev lo"));
  ASSERT_TRUE(ProcessUntil([&] { return reports_ >= 1; }));
  EXPECT_GE(rebuilds_, 1);
  const int after_add = reports_;
  ASSERT_TRUE(ns_.Ip("addr del 10.79.0.1/32 dev lo"));
  ASSERT_TRUE(ProcessUntil([&] { return reports_ > after_add; }));
  EXPECT_TRUE(rebuilt_off_ui_thread_) << "the list is built on the watch's thread";
  EXPECT_TRUE(reported_on_ui_thread_);
}

TEST_F(AddressWatcherTest, AChangeSeenJustBeforeTheStopIsNotReportedAfterItAndARestartReportsAgain) {
  Start();
  ASSERT_TRUE(ns_.Ip("addr add 10.79.0.2/32 dev lo"));
  // The watch has seen the change; the UI thread has not run its report yet.
  ASSERT_TRUE(test::WaitUntil([&] { return rebuilds_ >= 1; }, 20000));
  watcher_.StopAddressWatch();
  // The thread is joined, so its report is queued by now.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(reports_, 0) << "a stopped watch's report is stale";

  Start();
  ASSERT_TRUE(ns_.Ip("addr del 10.79.0.2/32 dev lo"));
  EXPECT_TRUE(ProcessUntil([&] { return reports_ >= 1; })) << "a new watch reports";
}

TEST_F(AddressWatcherTest, AServerThatNoLongerServesGetsNoNewList) {
  serving_ = false;
  Start();
  ASSERT_TRUE(ns_.Ip("addr add 10.79.0.3/32 dev lo"));
  ASSERT_TRUE(test::WaitUntil([&] { return serving_asked_ >= 1; }, 20000)) << "the change woke the watch";
  watcher_.StopAddressWatch();
  QCoreApplication::processEvents();
  EXPECT_EQ(rebuilds_, 0);
  EXPECT_EQ(reports_, 0);
}

}  // namespace
}  // namespace cv::ui
