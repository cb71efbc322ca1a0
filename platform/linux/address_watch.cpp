#include "platform/address_watch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "platform/linux/netlink_message.h"

namespace cv::platform {

std::vector<InterfaceAddress> ListIpv4Addresses() {
  std::vector<InterfaceAddress> list;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return list;
  std::set<std::string> seen;
  for (const ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    if (!seen.insert(a->ifa_name).second) continue;  // the first address only
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    InterfaceAddress entry;
    entry.name = a->ifa_name;
    entry.address = text;
    entry.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    list.push_back(std::move(entry));
  }
  ::freeifaddrs(all);
  return list;
}

Result<AddressWatch> AddressWatch::Open() {
  AddressWatch watch;
  watch.netlink_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!watch.netlink_.valid()) return Result<AddressWatch>::Error(errno);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR;
  if (::bind(watch.netlink_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return Result<AddressWatch>::Error(errno);
  watch.cancel_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watch.cancel_.valid()) return Result<AddressWatch>::Error(errno);
  return watch;
}

bool AddressWatch::Wait() {
  if (!netlink_.valid() || !cancel_.valid()) return false;
  for (;;) {
    pollfd fds[2] = {{netlink_.get(), POLLIN, 0}, {cancel_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;  // stays readable: later waits end too
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    // Read everything queued; any new or removed IPv4 address counts.
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(netlink_.get(), buffer, sizeof buffer, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) {  // overrun: something changed
          changed = true;
          continue;
        }
        break;  // EAGAIN: drained
      }
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NetlinkMessageFits(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
      }
    }
    if (changed) return true;
  }
}

void AddressWatch::Cancel() {
  if (!cancel_.valid()) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(cancel_.get(), &one, sizeof one);
}

}  // namespace cv::platform
