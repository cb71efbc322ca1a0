/*
 * Sends one 32-bit control code to a local service over a Unix seqpacket socket and waits for a
 * 4-byte verdict. Failing to build the address, connect or send gives kNoService; a reply that
 * does not come in time, is not exactly 4 bytes or is not zero gives kRefused.
 */
#include "platform/service_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace cv::platform {

std::string ServiceControlSocketPath() {
  const char* env = std::getenv("CV_BOOTWATCH_SOCKET");
  // Only an absolute path is taken, so an empty or relative value falls back to the default.
  if (env && env[0] == '/') return env;
  return kServiceControlSocket;
}

ServiceControlResult SendServiceControlCode(uint32_t code, int timeout_ms) {
  const std::string path = ServiceControlSocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return ServiceControlResult::kNoService;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ServiceControlResult::kNoService;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return ServiceControlResult::kNoService;
  }
  // Little-endian: 0x01020304 goes out as 04 03 02 01, and the verdict is read back the same way.
  const uint8_t request[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                              static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
  if (::send(fd.get(), request, sizeof(request), MSG_NOSIGNAL) != sizeof(request)) {
    return ServiceControlResult::kNoService;
  }
  pollfd pfd{fd.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // Zero means the timeout passed with no reply; a negative timeout_ms makes poll wait without
  // limit.
  if (ready <= 0) return ServiceControlResult::kRefused;
  uint8_t reply[8];
  const ssize_t n = ::recv(fd.get(), reply, sizeof(reply), 0);
  // The buffer has room for 8 so that a longer reply shows up as more than 4 bytes and is refused.
  if (n != 4) return ServiceControlResult::kRefused;
  const uint32_t verdict = reply[0] | (reply[1] << 8) | (reply[2] << 16) | (uint32_t{reply[3]} << 24);
  return verdict == 0 ? ServiceControlResult::kDelivered : ServiceControlResult::kRefused;
}

}  // namespace cv::platform
