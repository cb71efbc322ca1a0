#pragma once
// link_squatter run as uid nobody: what another local user can try against
// loopback ports (see deskhost/tests/standins/link_squatter.cpp). Needs
// root; tests skip without it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace cv::test {

class LinkSquatter {
 public:
  // "connect", "knock" (connect and close at once), "listen" (on
  // 127.0.0.1) or "listen-all" (on every interface) on `ports` for `ms`.
  LinkSquatter(const std::string& mode, int ms, const std::vector<int>& ports) {
    std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + TestToolPath("link_squatter") + " " +
                      mode + " " + std::to_string(ms);
    for (int p : ports) cmd += " " + std::to_string(p);
    out_ = ::popen(cmd.c_str(), "r");
  }
  ~LinkSquatter() {
    if (out_) ::pclose(out_);
  }
  LinkSquatter(const LinkSquatter&) = delete;
  LinkSquatter& operator=(const LinkSquatter&) = delete;

  // The next line it prints ("" at its end).
  std::string Line() {
    char buf[128];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return "";
    return buf;
  }

 private:
  FILE* out_ = nullptr;
};

// Connections that wait to be accepted on the TCP listener of `port` (IPv4,
// any local address), from /proc/net/tcp; -1 when nothing listens there.
inline int WaitingConnections(int port) {
  std::ifstream in("/proc/self/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    unsigned local_port = 0, state = 0, waiting = 0;
    // "  0: 0100007F:1A80 00000000:0000 0A 00000000:00000002 ..."
    if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x %*x:%x", &local_port, &state, &waiting) == 3 &&
        static_cast<int>(local_port) == port && state == 0x0A) {
      return static_cast<int>(waiting);
    }
  }
  return -1;
}

}  // namespace cv::test
