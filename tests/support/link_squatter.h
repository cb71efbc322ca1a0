#pragma once
// link_squatter run as uid nobody: what another local user can try against
// loopback ports (see deskhost/tests/standins/link_squatter.cpp). Needs
// root; tests skip without it.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace cv::test {

class LinkSquatter {
 public:
  // "connect" or "listen" on `ports` for `ms`.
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

}  // namespace cv::test
