/*
 * Takes the sockets handed over by systemd socket activation, keeps the IPv4 TCP listener on the
 * wanted port and closes the rest. NotifyListening then reports readiness to the service manager.
 */
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "platform/handed_listener.h"

namespace cv::platform {

std::vector<UniqueFd> TakeHandedSockets() {
  std::vector<UniqueFd> handed;
  // Marks them close-on-exec, and clears the environment.
  const int count = sd_listen_fds(1);
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) handed.emplace_back(fd);
  return handed;
}

std::optional<Socket> HandedListener(std::vector<UniqueFd> handed, uint16_t port, bool* mismatch) {
  if (mismatch) *mismatch = false;
  std::optional<Socket> listener;
  for (UniqueFd& fd : handed) {
    // Only the first match is kept; every other socket, even a second match, sets mismatch.
    if (!listener && sd_is_socket_inet(fd.get(), AF_INET, SOCK_STREAM, 1, port) > 0) {
      listener.emplace(std::move(fd));
    } else if (mismatch) {
      *mismatch = true;
    }
  }
  // The rest close as `handed` goes.
  return listener;
}

void NotifyListening() { sd_notify(0, "READY=1"); }

}  // namespace cv::platform
