/*
 * Runs a dbus-daemon of the test's own. The constructor writes a config that listens on the socket
 * path and allows every user, name and message, forks and execs the daemon, then waits for the
 * socket file to appear. The destructor ends and reaps that process.
 */
#include "tests/support/desktop/private_system_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/clock.h"

namespace cv::test {

PrivateSystemBus::PrivateSystemBus(const std::string& dir) : socket_(dir + "/system_bus.sock") {
  const std::string config = dir + "/system_bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n  <listen>unix:path=" +
                               socket_ +
                               "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                               "  </policy>\n</busconfig>\n";
  // With --nofork the daemon stays in this child, so daemon_ is the process the destructor signals
  // and reaps.
  daemon_ = ::fork();
  if (daemon_ == 0) {
    ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nosyslog", ("--config-file=" + config).c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (daemon_ < 0) return;
  // Waits up to 500 × 10 ms, about 5 s; if the exec failed the child exits with 127, the socket
  // never appears and started_ stays false.
  for (int i = 0; i < 500 && ::access(socket_.c_str(), F_OK) != 0; ++i) platform::SleepMs(10);
  started_ = ::access(socket_.c_str(), F_OK) == 0;
}

PrivateSystemBus::~PrivateSystemBus() {
  if (daemon_ <= 0) return;
  ::kill(daemon_, SIGTERM);
  // SIGTERM gets about 5 s before SIGKILL and a blocking wait.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) return;
    platform::SleepMs(10);
  }
  ::kill(daemon_, SIGKILL);
  ::waitpid(daemon_, nullptr, 0);
}

}  // namespace cv::test
