#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace cv::test {

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

NetNamespace::NetNamespace(const std::string& prefix, const std::vector<std::string>& ip_commands)
    : name_(prefix + std::to_string(::getpid())) {
  ok_ = ::geteuid() == 0 && RunQuietly("ip netns add " + name_);
  for (const std::string& c : ip_commands) ok_ = ok_ && Ip(c);
}

NetNamespace::~NetNamespace() { RunQuietly("ip netns del " + name_); }

bool NetNamespace::Ip(const std::string& command) const { return RunQuietly("ip -n " + name_ + " " + command); }

bool NetNamespace::Inside(const std::function<void()>& fn) const {
  bool joined = false;
  // A thread of its own: setns moves only the calling thread, and this one
  // ends with it.
  std::thread t([&] {
    const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    joined = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (joined) fn();
  });
  t.join();
  return joined;
}

}  // namespace cv::test
