/*
 * Looks up the network interface that carries a given IPv4 address and fills in its name, hardware
 * address and whether it is wireless. AdapterByIpv4 first scans getifaddrs for the matching
 * AF_INET entry. It scans again for that name's AF_PACKET entry to read a 6-byte MAC, and falls
 * back to the sysfs address file of the base name. An interface counts as wireless when a wireless
 * or phy80211 entry exists under its directory in sysfs_net.
 */
#include "platform/net_adapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace cv::platform {
namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

struct IfaddrsFree {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

// "aa:bb:cc:dd:ee:ff" from <sysfs>/<name>/address; used when the interface
// list carries no link-layer entry for the name.
bool MacFromSysfs(const std::string& sysfs_net, const std::string& name, std::array<uint8_t, 6>& mac) {
  FILE* f = std::fopen((sysfs_net + "/" + name + "/address").c_str(), "re");
  if (!f) return false;
  unsigned b[6];
  // %2x takes at most two hex digits per byte; fewer than six matches fail.
  const int n = std::fscanf(f, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  std::fclose(f);
  if (n != 6) return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

}  // namespace

bool IsWirelessInterface(const std::string& name, const std::string& sysfs_net) {
  // Names that would leave sysfs_net or name it itself, such as "..", "." or "a/b", are never
  // looked up.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  const std::string dir = sysfs_net + "/" + name;
  return PathExists(dir + "/wireless") || PathExists(dir + "/phy80211");
}

std::optional<NetAdapter> AdapterByIpv4(const std::string& dotted, const std::string& sysfs_net) {
  in_addr wanted{};
  // Only a dotted string that inet_pton accepts goes on; anything else gives nullopt.
  if (::inet_pton(AF_INET, dotted.c_str(), &wanted) != 1) return std::nullopt;

  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);

  std::optional<NetAdapter> found;
  for (ifaddrs* it = raw; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (sin->sin_addr.s_addr != wanted.s_addr) continue;
    found.emplace();
    found->name = it->ifa_name;
    // The first interface with the address wins; later ones with the same address are ignored.
    break;
  }
  if (!found) return std::nullopt;

  for (ifaddrs* it = raw; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name) continue;
    if (found->name != it->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    if (ll->sll_halen == 6) {
      std::memcpy(found->mac.data(), ll->sll_addr, 6);
      found->has_mac = true;
    }
    break;
  }
  // An alias such as "eth0:1" has no link-layer entry of its own.
  if (!found->has_mac) {
    // E.g. "eth0:1" gives base "eth0"; a name without a colon stays whole, since find returns
    // npos.
    const std::string base = found->name.substr(0, found->name.find(':'));
    found->has_mac = MacFromSysfs(sysfs_net, base, found->mac);
  }
  found->wireless = IsWirelessInterface(found->name.substr(0, found->name.find(':')), sysfs_net);
  return found;
}

}  // namespace cv::platform
