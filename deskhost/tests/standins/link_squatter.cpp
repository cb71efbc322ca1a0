// link_squatter: what another local user can try against the companions'
// loopback ports, for tests that run it as that user.
//   link_squatter connect <ms> <port>...  connects to each port in turn, as
//       fast as it can, for <ms>
//   link_squatter listen <ms> <port>...   listens on 127.0.0.1:<port>, prints
//       "listening" once all are up, and accepts for <ms>
//   link_squatter listen-all <ms> <port>...  the same on every interface
//   link_squatter knock <ms> <port>...    connects to each port in turn and
//       closes each connection at once, as fast as it can, for <ms>
// Every connection kept is read from (and nothing is sent). At the end it prints
// "connections <n> bytes <n>": connections that were made or accepted, and
// the bytes that any of them delivered. Exit 1 when a listen failed.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"

namespace {

using cv::platform::Socket;

// Reads what has arrived on the open connections; drops closed ones.
size_t Drain(std::vector<Socket>& open) {
  size_t bytes = 0;
  for (auto it = open.begin(); it != open.end();) {
    uint8_t buf[4096];
    auto ready = it->WaitReadable(0);
    if (ready && *ready) {
      auto n = it->RecvSome(buf, sizeof buf);
      if (!n || *n == 0) {
        it = open.erase(it);
        continue;
      }
      bytes += *n;
    }
    ++it;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  cv::platform::IgnoreSigpipe();
  if (argc < 4) return 2;
  const bool all = std::strcmp(argv[1], "listen-all") == 0;
  const bool listen = all || std::strcmp(argv[1], "listen") == 0;
  const bool knock = std::strcmp(argv[1], "knock") == 0;
  const uint64_t end = cv::platform::MonotonicMs() + std::strtoull(argv[2], nullptr, 10);
  std::vector<uint16_t> ports;
  for (int i = 3; i < argc; ++i) ports.push_back(static_cast<uint16_t>(std::atoi(argv[i])));

  std::vector<Socket> listeners, open;
  if (listen) {
    for (uint16_t p : ports) {
      auto l = Socket::Listen(all ? "0.0.0.0" : "127.0.0.1", p, 16);
      if (!l) return 1;
      listeners.push_back(std::move(*l));
    }
    std::printf("listening\n");
    std::fflush(stdout);
  }
  size_t connections = 0, bytes = 0;
  while (cv::platform::MonotonicMs() < end) {
    for (size_t i = 0; i < ports.size(); ++i) {
      if (listen) {
        auto ready = listeners[i].WaitReadable(5);
        if (!ready || !*ready) continue;
        if (auto s = listeners[i].Accept()) open.push_back(std::move(*s));
      } else if (auto s = Socket::Connect("127.0.0.1", ports[i], 100)) {
        // A knock's socket closes here, before the server has looked at it.
        if (!knock) open.push_back(std::move(*s));
      } else {
        continue;
      }
      ++connections;
    }
    bytes += Drain(open);
    if (open.size() > 200) open.erase(open.begin());
  }
  bytes += Drain(open);
  std::printf("connections %zu bytes %zu\n", connections, bytes);
  return 0;
}
