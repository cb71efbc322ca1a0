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

}  // namespace cv::test
