#pragma once
// A named network namespace for a test: interfaces and addresses made in it
// touch nothing outside, and a thread can join it to make sockets there.
// Needs root (`ip netns`); ok() is false otherwise and the test skips.
#include <functional>
#include <string>
#include <vector>

namespace cv::test {

// Runs a fixed command line of a test with its output dropped; true when it
// exits 0.
bool RunQuietly(const std::string& command);

class NetNamespace {
 public:
  // Adds the namespace <prefix><pid> and runs each of `ip_commands` in it
  // (`ip -n <name> <command>`), e.g. "link set lo up".
  explicit NetNamespace(const std::string& prefix, const std::vector<std::string>& ip_commands = {});
  // Deletes it, and with it the interfaces inside.
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // Runs `ip -n <name> <command>`; true on success.
  bool Ip(const std::string& command) const;
  // Runs fn on a thread that joined the namespace, so the sockets and
  // address lists it sees are the namespace's; false if it could not join
  // (fn then does not run).
  bool Inside(const std::function<void()>& fn) const;

 private:
  std::string name_;
  bool ok_ = false;
};

// Another host on the network: a namespace joined to this one by a veth
// pair (10.231.N.1 here, 10.231.N.2 and up there), whose link can be cut so
// that its peers vanish without closing anything. Needs root; ok() is
// false otherwise.
class RemoteHost {
 public:
  // With `addresses` (1 to 5) on its side. `subnet` is the first three
  // parts of the link's /29 ("192.168.7."); by default 10.231.N., which lies
  // inside 10.128.0.0/9: a range given to OwnRange must not hold it.
  explicit RemoteHost(int addresses = 1, const std::string& subnet = {});
  // The host's end first, then the namespace (a member) with the peer's.
  ~RemoteHost();
  RemoteHost(const RemoteHost&) = delete;
  RemoteHost& operator=(const RemoteHost&) = delete;

  bool ok() const { return ok_; }
  const std::string& host_addr() const { return host_addr_; }
  // Its i-th address (0 first).
  std::string peer_addr(int i = 0) const;
  // Runs fn on a thread inside the namespace: the sockets it makes live there.
  bool InNamespace(const std::function<void()>& fn) { return ns_.Inside(fn); }
  // The peers' side goes dark: no close, no reset, nothing more.
  void CutLink() { ns_.Ip("link set " + peer_if_ + " down"); }
  // Every address of `cidr` ("10.128.0.0/9") becomes the namespace's own (a
  // local route there: a socket may bind any of them, as a host with many
  // addresses), and this side routes it via the link. False on failure.
  bool OwnRange(const std::string& cidr);
  // The namespace's name, for `ip netns exec` or a program that joins it.
  const std::string& namespace_name() const { return ns_.name(); }

 private:
  NetNamespace ns_;
  bool ok_ = false;
  std::string subnet_, host_if_, peer_if_, host_addr_;
};

}  // namespace cv::test
