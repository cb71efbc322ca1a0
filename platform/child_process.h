#pragma once
// Companion programs: started beside our own executable with argv[0] the bare
// program name, polled without blocking, ended "with code 2" (SIGTERM, which
// every companion turns into _exit(2); SIGKILL after a short grace), and
// always reaped. Every other descriptor of ours is closed in the child.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace cv::platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends (code 2) and reaps a child that is still running.
  ~ChildProcess();

  // `program` is a bare file name ("vidpump"); it is run from
  // ExecutableDir() (or `dir` when given). `args` are the switches only.
  static Result<ChildProcess> Spawn(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& dir = {});

  // nullopt while running; the 8-bit exit code once it ended (a child killed
  // by a signal reports 128 + signal number). Reaps on first observation.
  std::optional<int> Poll();
  // Blocks up to timeout_ms (< 0: for ever) for the exit; nullopt on time-out.
  std::optional<int> Wait(int timeout_ms);
  // "TerminateProcess(…, 2)": SIGTERM, then SIGKILL after grace_ms; reaps.
  // Returns the exit code seen. Does nothing more once the child was reaped.
  int Terminate(int grace_ms = 2000);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exit_code_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace cv::platform
