// The refused controls' log: whole lines for a uid's first refusal, counts
// for the rest of its window.
#include <gtest/gtest.h>

#include "bootwatch/control_socket.h"

namespace cv::bootwatch {
namespace {

using Closed = std::vector<std::pair<uid_t, uint64_t>>;

TEST(RefusalLog, LogsEachUidsFirstRefusalAndCountsTheRestUntilItsWindowCloses) {
  RefusalLog log(1000);
  EXPECT_FALSE(log.NextClose());
  EXPECT_TRUE(log.Refused(65534, 100));
  EXPECT_FALSE(log.Refused(65534, 150));
  EXPECT_FALSE(log.Refused(65534, 1099));
  EXPECT_TRUE(log.Refused(1, 600)) << "another uid's own first";
  EXPECT_EQ(log.NextClose(), 1100u);
  EXPECT_EQ(log.Close(1099), Closed{});
  EXPECT_EQ(log.Close(1100), (Closed{{65534, 2}}));
  EXPECT_EQ(log.NextClose(), 1600u);
  EXPECT_EQ(log.Close(1600), Closed{}) << "uid 1 had nothing unlogged";
  EXPECT_FALSE(log.NextClose());
  EXPECT_TRUE(log.Refused(65534, 1700)) << "a new window";
  EXPECT_FALSE(log.Refused(65534, 1701));
  EXPECT_EQ(log.Close(1702, true), (Closed{{65534, 1}})) << "at the end, whatever is open";
  EXPECT_FALSE(log.NextClose());
}

}  // namespace
}  // namespace cv::bootwatch
