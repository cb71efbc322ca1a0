#pragma once
// A private virtual X display for one test binary: Xvfb on a free display
// number (-displayfd), never on TCP, with -noreset so that the last client
// closing does not reset the server between cases.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// Only declared: tests include this beside Xlib, whose Status macro the
// platform's result header would meet.
namespace cv::platform {
class ChildProcess;
}

namespace cv::test {

struct XvfbOptions {
  int width = 1280;
  int height = 1024;
  int depth = 24;
  std::vector<std::string> extra_args;  // appended to the command line
  int start_timeout_ms = 60000;         // generous: a busy machine can take many seconds
};

class XvfbServer {
 public:
  // Starts the server and waits (bounded) until it reports its display.
  explicit XvfbServer(const XvfbOptions& options = {});
  // Ends the server (SIGTERM, SIGKILL after a grace) and reaps it.
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool started() const { return !display_.empty(); }
  // Why the start failed (with the server's own output), empty when started.
  const std::string& error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  int display_number() const { return number_; }
  pid_t pid() const;

  void Stop();

 private:
  static constexpr int kStopGraceMs = 5000;  // SIGTERM, then SIGKILL

  std::unique_ptr<platform::ChildProcess> process_;
  int number_ = -1;
  std::string display_;
  std::string error_;
  std::string log_path_;  // the server's stderr
};

}  // namespace cv::test
