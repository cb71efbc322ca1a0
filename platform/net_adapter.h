#pragma once
// The network interface that carries a local IPv4 address (the stand-in for
// the adapter list of the original system): its name, whether it is an
// IEEE 802.11 device, and its hardware address.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace cv::platform {

struct NetAdapter {
  std::string name;              // "eth0", "wlp2s0" ...
  bool wireless = false;         // sysfs shows "wireless" or "phy80211"
  std::array<uint8_t, 6> mac{};  // zero when has_mac is false
  bool has_mac = false;          // a 6-byte hardware address is known
};

// The interface whose IPv4 address is `dotted` (e.g. "192.168.1.20"), or
// nullopt when none has it or the list cannot be read. `sysfs_net` is where
// the interfaces' sysfs folders are looked for (tests pass a fake tree).
std::optional<NetAdapter> AdapterByIpv4(const std::string& dotted, const std::string& sysfs_net = "/sys/class/net");

// True when <sysfs_net>/<name>/wireless or <sysfs_net>/<name>/phy80211 exists.
bool IsWirelessInterface(const std::string& name, const std::string& sysfs_net = "/sys/class/net");

}  // namespace cv::platform
