// The interface behind a local address: name, IEEE 802.11 or not, hardware
// address. The wireless test reads a fake sysfs tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "deskhost/server/control_manager.h"
#include "platform/net_adapter.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

// Marks wireless two ways: wlan0 by a wireless directory, wlp2s0 by a phy80211 link whose target
// does not exist. Names that climb out of the tree or reach into another entry, and an empty name,
// must not count as wireless.
TEST(NetAdapterTest, WirelessIsWhatSysfsShows) {
  test::TempEnv env;
  const std::string net = env.Path("net");
  std::filesystem::create_directories(net + "/wlan0/wireless");
  std::filesystem::create_directories(net + "/wlp2s0");
  std::filesystem::create_directory_symlink("/nonexistent/phy0", net + "/wlp2s0/phy80211");
  std::filesystem::create_directories(net + "/eth0");
  struct Case {
    const char* name;
    bool wireless;
  } cases[] = {{"wlan0", true}, {"wlp2s0", true},         {"eth0", false}, {"missing", false},
               {"..", false},   {"eth0/../wlan0", false}, {"", false}};
  // The second argument is the root to look under, so the temporary tree replaces the system's
  // own.
  for (const auto& c : cases) EXPECT_EQ(IsWirelessInterface(c.name, net), c.wireless) << c.name;
}

// Reads the host's real interfaces. Loopback must resolve with an all-zero hardware address;
// unassigned or unparsable text must give no adapter.
TEST(NetAdapterTest, TheLoopbackAddressIsFoundAndAnUnknownOneIsNot) {
  auto lo = AdapterByIpv4("127.0.0.1");
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->name, "lo");
  EXPECT_FALSE(lo->wireless);
  EXPECT_EQ(lo->mac, (std::array<uint8_t, 6>{}));
  EXPECT_FALSE(AdapterByIpv4("203.0.113.77"));
  EXPECT_FALSE(AdapterByIpv4("not an address"));
  EXPECT_FALSE(deskhost::GetAdapterAddressByIp(""));
}

}  // namespace
}  // namespace cv::platform
