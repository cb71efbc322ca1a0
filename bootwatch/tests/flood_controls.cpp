// Floods the service's control socket for a while, as whoever runs it:
//   flood_controls refused SECONDS COUNT_FILE  sends control 1 again and again
//       and writes to COUNT_FILE how many refusals came back;
//   flood_controls silent SECONDS             connects again and again and says
//       nothing, holding many connections open at once.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/service_control.h"
#include "platform/unique_fd.h"

namespace {

constexpr size_t kHeldSilent = 200;

sockaddr_un Address() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = cv::platform::ServiceControlSocketPath();
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

cv::platform::UniqueFd Connect(const sockaddr_un& addr, int flags) {
  cv::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  const std::string mode = argv[1];
  const uint64_t end = cv::platform::MonotonicMs() + std::strtoull(argv[2], nullptr, 10) * 1000;
  const sockaddr_un addr = Address();
  if (mode == "silent") {
    std::deque<cv::platform::UniqueFd> held;
    while (cv::platform::MonotonicMs() < end) {
      auto fd = Connect(addr, SOCK_NONBLOCK);
      if (!fd.valid()) continue;
      held.push_back(std::move(fd));
      if (held.size() > kHeldSilent) held.pop_front();
    }
    return 0;
  }
  if (mode != "refused" || argc != 4) return 3;
  unsigned long long refused = 0;
  while (cv::platform::MonotonicMs() < end) {
    auto fd = Connect(addr, 0);
    if (!fd.valid()) continue;
    const uint8_t request[4] = {1, 0, 0, 0};
    if (::send(fd.get(), request, sizeof request, MSG_NOSIGNAL) != sizeof request) continue;
    pollfd p{fd.get(), POLLIN, 0};
    uint8_t reply[4];
    if (::poll(&p, 1, 10000) == 1 && ::recv(fd.get(), reply, sizeof reply, 0) == 4 && reply[0] == 5) ++refused;
  }
  FILE* out = std::fopen(argv[3], "w");
  if (!out) return 1;
  std::fprintf(out, "%llu\n", refused);
  return std::fclose(out) == 0 ? 0 : 1;
}
