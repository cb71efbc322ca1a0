/*
 * Starts a program without waiting for it, and splits a command line into words. RunDetached looks
 * argv[0] up on PATH and gives the child only descriptors 0 to 2. It reaps the child on a detached
 * thread so no zombie is left behind. SplitCommandLine breaks only on space, tab and newline, and
 * has no quoting.
 */
#include "platform/detached_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace cv::platform {

Status RunDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Status{EINVAL};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 3 and up are closed in the child, so it inherits none of this process's open files
  // or sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return Status{error};
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Status{};
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> argv;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      // A run of separators yields no empty words, so "a  b" gives two words.
      if (!word.empty()) argv.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) argv.push_back(std::move(word));
  return argv;
}

}  // namespace cv::platform
