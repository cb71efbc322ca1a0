#pragma once
// A system bus of a test's own: dbus-daemon listening on a socket in a given
// directory, open to everyone, ended with the object. Programs reach it
// through DBUS_SYSTEM_BUS_ADDRESS=address(); the test connects to it with
// sd_bus_set_address.
#include <sys/types.h>

#include <string>

namespace cv::test {

class PrivateSystemBus {
 public:
  // Starts the daemon and waits (bounded) for its socket.
  explicit PrivateSystemBus(const std::string& dir);
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool started() const { return started_; }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  std::string socket_;
  pid_t daemon_ = -1;
  bool started_ = false;
};

}  // namespace cv::test
