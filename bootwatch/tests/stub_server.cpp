// Stands in for deskhost under bootwatch's tests: writes how it was started
// (arguments, ids, session, directory, environment) to records/ beside its
// own executable, then ends at once, or, when a file "linger" lies beside it
// and it was not asked to exit, stays running (at most 60 s) so that the service sees a running server;
// asked to exit, it stays 8 s when a file "linger-exit" lies beside it (an exit copy slow to leave).
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  std::string dir(exe, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));

  std::string text;
  text += "pid " + std::to_string(::getpid()) + "\n";
  text += "uid " + std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + "\n";
  text += "gid " + std::to_string(::getgid()) + " " + std::to_string(::getegid()) + "\n";
  gid_t groups[64];
  const int count = ::getgroups(64, groups);
  text += "groups";
  for (int i = 0; i < count; ++i) text += " " + std::to_string(groups[i]);
  text += "\n";
  text += "sid " + std::to_string(::getsid(0)) + "\n";
  char cwd[PATH_MAX];
  text += std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 0; i < argc; ++i) text += "arg " + std::string(argv[i]) + "\n";
  for (char** e = environ; *e; ++e) text += "env " + std::string(*e) + "\n";

  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  char name[64];
  std::snprintf(name, sizeof name, "%020lld-%d.rec",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                static_cast<int>(::getpid()));
  const std::string temp = dir + "/records/." + name;
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return 1;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::rename(temp.c_str(), (dir + "/records/" + name).c_str());

  const bool exit_request = argc > 1 && std::string(argv[1]) == "-x";
  if (!exit_request && ::access((dir + "/linger").c_str(), F_OK) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  if (exit_request && ::access((dir + "/linger-exit").c_str(), F_OK) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(8));
  }
  return 0;
}
