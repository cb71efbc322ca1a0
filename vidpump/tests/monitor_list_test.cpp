/*
 * Tests MonitorList, which is filled by hand with Add or read from the X server through a
 * DisplayConfig by Enumerate and Rebuild. Snapshot gives the virtual desktop's bounds and the
 * monitors. The current monitor starts at the primary and moves, wrapping, with SelectNext and
 * SelectPrevious. Factors gives the current monitor's place and size as fractions of the virtual
 * bounds. In the X tests, HasChanged compares the server's monitors and the size being copied with
 * the list, and rebuilds it when they differ.
 */
#include <gtest/gtest.h>

#include "platform/display_modes.h"
#include "tests/support/x11_test_tools.h"
#include "tests/support/xvfb_server.h"
#include "vidpump/monitor_list.h"

namespace cv::vidpump {
namespace {

TEST(MonitorListTest, SingleMonitorAtTheOrigin) {
  MonitorList list;
  // The last four arguments are left, top, right and bottom, so this monitor is 1920x1080.
  list.Add(kMonitorInfoPrimary, 0, 0, 1920, 1080);
  const MonitorLayout l = list.Snapshot();
  EXPECT_EQ(l.virtual_left, 0);
  EXPECT_EQ(l.virtual_right, 1920);
  EXPECT_EQ(l.virtual_bottom, 1080);
  EXPECT_EQ(list.CurrentIndex(), 0u);
  const MonitorFactors f = list.Factors();
  EXPECT_FLOAT_EQ(f.WidthFactor, 1.0f);
  EXPECT_FLOAT_EQ(f.LeftFactor, 0.0f);
}

TEST(MonitorListTest, SecondaryLeftOfThePrimary) {
  MonitorList list;
  // Right edge 0 minus left edge -1280 gives a 1280-wide monitor.
  list.Add(0, -1280, 0, 0, 1024);
  list.Add(kMonitorInfoPrimary, 0, 0, 1920, 1080);
  const MonitorLayout l = list.Snapshot();
  EXPECT_EQ(l.virtual_left, -1280);
  // The bounds run from -1280 to 1920, so the width is 3200, and the height is the taller 1080.
  EXPECT_EQ(l.virtual_width, 3200);
  EXPECT_EQ(l.virtual_height, 1080);
  ASSERT_EQ(list.CurrentIndex(), 1u);  // the primary
  MonitorFactors f = list.Factors();
  // The primary's left edge 0 is 1280 from the virtual left: 1280 / 3200 = 0.4, and its width is
  // 1920 / 3200 = 0.6.
  EXPECT_FLOAT_EQ(f.LeftFactor, 0.4f);
  EXPECT_FLOAT_EQ(f.WidthFactor, 0.6f);
  EXPECT_FLOAT_EQ(f.TopFactor, 0.0f);
  list.SelectNext();
  ASSERT_EQ(list.CurrentIndex(), 0u);
  f = list.Factors();
  EXPECT_FLOAT_EQ(f.LeftFactor, 0.0f);
  EXPECT_FLOAT_EQ(f.WidthFactor, 0.4f);
  // Heights are divided by the virtual height too: 1024 / 1080.
  EXPECT_FLOAT_EQ(f.HeightFactor, 1024.0f / 1080.0f);
  EXPECT_EQ(list.Current().width, 1280);
}

TEST(MonitorListTest, PreviousAndNextWrapAround) {
  MonitorList list;
  list.Add(kMonitorInfoPrimary, 0, 0, 100, 100);
  list.Add(0, 100, 0, 200, 100);
  list.Add(0, 200, 0, 300, 100);
  // Going back from the first monitor wraps to the last one.
  list.SelectPrevious();
  EXPECT_EQ(list.CurrentIndex(), 2u);  // first -> third
  list.SelectNext();
  EXPECT_EQ(list.CurrentIndex(), 0u);
  MonitorList two;
  two.Add(kMonitorInfoPrimary, 0, 0, 100, 100);
  two.Add(0, 100, 0, 200, 100);
  two.SelectNext();
  two.SelectPrevious();
  EXPECT_EQ(two.CurrentIndex(), 0u);  // second -> first
  // An empty list stays empty and reports a zero monitor.
  MonitorList empty;
  // Selecting on an empty list does nothing and does not fail.
  empty.SelectNext();
  EXPECT_EQ(empty.Count(), 0u);
  EXPECT_EQ(empty.Current().width, 0);
}

class MonitorListXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    auto config = platform::DisplayConfig::Open(xvfb_.display());
    ASSERT_TRUE(config);
    config_ = std::move(*config);
  }
  void TearDown() override {
    // Removes the monitor names the tests create through SetMonitor.
    test::DeleteMonitor(xvfb_.display(), "left");
    test::DeleteMonitor(xvfb_.display(), "right");
    test::DeleteMonitor(xvfb_.display(), "third");
  }
  test::XvfbServer xvfb_{{.width = 1920, .height = 1080}};
  std::unique_ptr<platform::DisplayConfig> config_;
};

TEST_F(MonitorListXTest, ListsTwoMonitorsSetWithXrandr) {
  ASSERT_TRUE(test::SetMonitor(xvfb_.display(), "left", 0, 0, 960, 1080, "screen"));
  ASSERT_TRUE(test::SetMonitor(xvfb_.display(), "right", 960, 0, 960, 1080, "none"));
  MonitorList list;
  ASSERT_TRUE(list.Enumerate(*config_));
  ASSERT_EQ(list.Count(), 2u);
  const MonitorLayout l = list.Snapshot();
  EXPECT_EQ(l.virtual_width, 1920);
  // Neither monitor is flagged as primary through Add, yet the list still makes the one at 0,0
  // current.
  EXPECT_EQ(l.monitors[l.current].left, 0);  // the one at the origin counts as primary
  list.SelectNext();
  EXPECT_EQ(list.Current().left, 960);
  // 960 / 1920 = 0.5 for both the left edge and the width.
  EXPECT_FLOAT_EQ(list.Factors().LeftFactor, 0.5f);
  EXPECT_FLOAT_EQ(list.Factors().WidthFactor, 0.5f);
}

TEST_F(MonitorListXTest, RebuildTwiceGivesTheSameListAndHasChangedSeesNewBounds) {
  ASSERT_TRUE(test::SetMonitor(xvfb_.display(), "left", 0, 0, 960, 1080, "screen"));
  ASSERT_TRUE(test::SetMonitor(xvfb_.display(), "right", 960, 0, 960, 1080, "none"));
  MonitorList list;
  ASSERT_TRUE(list.Rebuild(*config_));
  const MonitorLayout first = list.Snapshot();
  ASSERT_TRUE(list.Rebuild(*config_));
  const MonitorLayout second = list.Snapshot();
  // A second Rebuild on an unchanged server gives the same bounds, count and current index.
  EXPECT_TRUE(first.SameBounds(second));
  EXPECT_EQ(first.monitors.size(), second.monitors.size());
  EXPECT_EQ(first.current, second.current);

  // Nothing changed for the size being copied.
  EXPECT_FALSE(list.HasChanged(*config_, 960, 1080));
  // The viewer moved to the other monitor of another size.
  EXPECT_TRUE(list.HasChanged(*config_, 1920, 1080));

  // The right monitor is chosen; then a monitor below widens the bounds:
  // the list is rebuilt and the primary is current again.
  list.SelectNext();
  ASSERT_EQ(list.Current().left, 960);
  // The new monitor spans rows 1080 to 1280, below both of the others.
  ASSERT_TRUE(test::SetMonitor(xvfb_.display(), "third", 0, 1080, 960, 200, "none"));
  // A true result here also means the list was rebuilt: three monitors, with the one at the origin
  // current again.
  EXPECT_TRUE(list.HasChanged(*config_, 960, 1080));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Current().left, 0);
  EXPECT_EQ(list.Current().top, 0);
  // 1080 + 200 = 1280.
  EXPECT_EQ(list.Snapshot().virtual_height, 1280);
}

}  // namespace
}  // namespace cv::vidpump
