#pragma once
// guess_flood (deskhost/tests/standins/guess_flood.cpp) in its option form,
// e.g. from the addresses of another host of the LAN (--netns): it guesses
// until Stop(), which ends its standard input and reads its counts.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "tests/support/test_env.h"

namespace cv::test {

class GuessFlood {
 public:
  struct Counts {
    int connections = 0;
    int answers = 0;  // wrong-password answers
    int quick = 0;    // of them, those that came within a second
  };

  // As this user, or as `uid` (another local user; needs root).
  explicit GuessFlood(const std::vector<std::string>& args, int uid = -1) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    platform::UniqueFd in_read(in[0]);
    input_.reset(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    platform::UniqueFd out_write(out[1]);
    output_.reset(out[0]);
    const std::string tool = TestToolPath("guess_flood");
    const std::vector<platform::ChildProcess::ChildFd> fds = {{0, in_read.get()}, {1, out_write.get()}};
    auto child = platform::Result<platform::ChildProcess>::Error(EINVAL);
    if (uid < 0) {
      child =
          platform::ChildProcess::Spawn("guess_flood", args, std::filesystem::path(tool).parent_path().string(), fds);
    } else {
      const std::string id = std::to_string(uid);
      std::vector<std::string> as_user = {"--reuid=" + id, "--regid=" + id, "--clear-groups", tool};
      as_user.insert(as_user.end(), args.begin(), args.end());
      child = platform::ChildProcess::Spawn("setpriv", as_user, "/usr/bin", fds);
    }
    if (child) process_ = std::move(*child);
  }
  ~GuessFlood() { Stop(); }
  GuessFlood(const GuessFlood&) = delete;
  GuessFlood& operator=(const GuessFlood&) = delete;

  bool started() const { return process_.pid() > 0; }
  // Its counts once it stopped (it waits up to 3 s for its last answers);
  // nullopt when it printed none. Only the first call reads them.
  std::optional<Counts> Stop() {
    input_.reset();
    std::string text;
    char buf[256];
    for (pollfd p{output_.get(), POLLIN, 0}; output_.valid() && ::poll(&p, 1, 15000) == 1;) {
      const ssize_t n = ::read(output_.get(), buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    output_.reset();
    if (process_.pid() > 0 && !process_.Wait(5000)) process_.Terminate(1000);
    Counts c;
    if (std::sscanf(text.c_str(), "connections %d answers %d quick %d", &c.connections, &c.answers, &c.quick) != 3) {
      return std::nullopt;
    }
    return c;
  }

 private:
  platform::UniqueFd input_, output_;
  platform::ChildProcess process_;
};

}  // namespace cv::test
