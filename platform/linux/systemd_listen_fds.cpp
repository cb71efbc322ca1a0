#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "platform/handed_listener.h"
#include "platform/unique_fd.h"

namespace cv::platform {

std::optional<Socket> HandedListener(uint16_t port, bool* mismatch) {
  if (mismatch) *mismatch = false;
  // Marks them close-on-exec, and clears the environment.
  const int count = sd_listen_fds(1);
  if (count <= 0) return std::nullopt;
  std::optional<Socket> listener;
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    UniqueFd handed(fd);
    if (!listener && sd_is_socket_inet(fd, AF_INET, SOCK_STREAM, 1, port) > 0) {
      listener.emplace(std::move(handed));
    } else if (mismatch) {
      *mismatch = true;
    }
  }
  return listener;
}

}  // namespace cv::platform
