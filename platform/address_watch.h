#pragma once
// The PC's IPv4 addresses, one per interface, and a wait for their changes
// (the address list and the address-change notice of the host's window).
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace cv::platform {

struct InterfaceAddress {
  std::string name;     // the interface's name, "eth0"
  std::string address;  // dotted IPv4 text, "192.168.1.20"
  bool up = false;      // up and running
  bool loopback = false;
};

// The first IPv4 address of each interface, in the system's order; empty
// when the list cannot be read.
std::vector<InterfaceAddress> ListIpv4Addresses();

// Waits for IPv4 address changes (rtnetlink). Wait blocks one thread; Cancel
// may be called from any other thread, also before Wait, and makes the
// current and every later Wait return false.
class AddressWatch {
 public:
  static Result<AddressWatch> Open();
  AddressWatch() = default;
  AddressWatch(AddressWatch&&) noexcept = default;
  AddressWatch& operator=(AddressWatch&&) noexcept = default;

  // true when an IPv4 address was added or removed; false when cancelled or
  // the socket failed.
  bool Wait();
  void Cancel();

 private:
  UniqueFd netlink_;
  UniqueFd cancel_;  // eventfd
};

}  // namespace cv::platform
