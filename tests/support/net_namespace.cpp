/*
 * Sets up test network namespaces by running the ip tool through the shell. NetNamespace adds and
 * deletes a namespace named after the process id. RemoteHost builds on one: it makes a veth pair,
 * keeps the host end here and moves the peer end, with its addresses, into the namespace. Every
 * setup step is chained with && into ok_, so the first failing command skips the rest and leaves
 * ok_ false.
 */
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
  // Without root the ip command is never tried, so no namespace is added and ok_ stays false.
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
    // Only a joined thread runs fn; a failed open or setns leaves joined false and fn unrun.
    joined = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (joined) fn();
  });
  t.join();
  return joined;
}

RemoteHost::RemoteHost(int addresses, const std::string& subnet) : ns_("cvtest") {
  // The default third part comes from the pid: pid 1234 gives 1234 % 200 + 20 = 54, so
  // "10.231.54.". The range 20 to 219 always stays a valid octet.
  subnet_ = subnet.empty() ? "10.231." + std::to_string(::getpid() % 200 + 20) + "." : subnet;
  host_if_ = "cvh" + std::to_string(::getpid());
  peer_if_ = "cvp" + std::to_string(::getpid());
  host_addr_ = subnet_ + "1";
  ok_ = ns_.ok() && RunQuietly("ip link add " + host_if_ + " type veth peer name " + peer_if_) &&
        RunQuietly("ip link set " + peer_if_ + " netns " + ns_.name()) &&
        RunQuietly("ip addr add " + host_addr_ + "/29 dev " + host_if_) &&
        RunQuietly("ip link set " + host_if_ + " up");
  // Peers take .2 upward after the host's .1, so with a /29 (.0 to .7) five addresses fit: .2 to
  // .6.
  for (int i = 0; i < addresses; ++i) ok_ = ok_ && ns_.Ip("addr add " + peer_addr(i) + "/29 dev " + peer_if_);
  ok_ = ok_ && ns_.Ip("link set " + peer_if_ + " up");
}

RemoteHost::~RemoteHost() { RunQuietly("ip link del " + host_if_); }

std::string RemoteHost::peer_addr(int i) const { return subnet_ + std::to_string(2 + i); }

bool RemoteHost::OwnRange(const std::string& cidr) {
  // A local route on a loopback that is down delivers nothing.
  return ok_ && ns_.Ip("link set lo up") && ns_.Ip("route add local " + cidr + " dev lo") &&
         RunQuietly("ip route add " + cidr + " via " + peer_addr(0) + " dev " + host_if_);
}

}  // namespace cv::test
