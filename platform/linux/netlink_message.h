#pragma once

#include <linux/netlink.h>

namespace cv::platform {

// NLMSG_OK without its comparison of the header's unsigned length with the
// int that NLMSG_NEXT counts down (a sign-compare warning wherever it is used).
inline bool NetlinkMessageFits(const nlmsghdr* h, int left) {
  return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<unsigned>(left);
}

}  // namespace cv::platform
