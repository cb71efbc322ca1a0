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
  // EINVAL for a program name with a '/'; the exec error (ENOENT, EACCES)
  // when it cannot be run. Standard input, output and error are inherited.
  static Result<ChildProcess> Spawn(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& dir = {});

  // A descriptor of ours that the child gets as `child`: 0-2 replace its
  // standard input, output or error, 3 and up are passed beside them (a
  // server that reports on a descriptor). `ours` < 0 gives it /dev/null.
  struct ChildFd {
    int child;
    int ours;
  };
  // As above, with these descriptors set up in the child; every descriptor
  // of ours above the highest `child` (and above 2) is closed in it.
  static Result<ChildProcess> Spawn(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& dir, const std::vector<ChildFd>& fds);

  // As Spawn, handing the child `listeners` (listening sockets of ours) as
  // its descriptors 3, 4 ... and telling it so in the environment the way
  // sd_listen_fds reads it (LISTEN_FDS, and LISTEN_PID with the child's own
  // pid); see HandedListener. Our copies stay ours to close. `environment`:
  // more NAME=value entries for the child, each in place of ours of that
  // name (NOTIFY_SOCKET, see ReadinessSocket).
  static Result<ChildProcess> SpawnHandingListeners(const std::string& program, const std::vector<std::string>& args,
                                                    const std::string& dir, const std::vector<int>& listeners,
                                                    const std::vector<std::string>& environment = {});

  // nullopt while running; the 8-bit exit code once it ended (a child killed
  // by a signal reports 128 + signal number). Reaps on first observation.
  // An object that holds no process (default or moved from) gives nullopt:
  // check pid() > 0 first.
  std::optional<int> Poll();
  // Blocks up to timeout_ms (< 0: for ever) for the exit; nullopt on time-out.
  std::optional<int> Wait(int timeout_ms);
  // "TerminateProcess(…, 2)": SIGTERM, then SIGKILL after grace_ms; reaps.
  // Returns the exit code seen (-1 when the object holds no process). Does
  // nothing more once the child was reaped.
  int Terminate(int grace_ms = 2000);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exit_code_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace cv::platform
