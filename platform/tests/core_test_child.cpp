// Helper program for the platform tests. Modes:
//   exit <code>                 exits with code (exit(-1) is seen as 255)
//   argv <file>                 writes its argv, one element a line
//   fds <file>                  writes the numbers of its open descriptors >= 3
//   handed <file>               the same, then LISTEN_FDS, whether LISTEN_PID
//                               is its own pid, LISTEN_FDNAMES and
//                               LISTEN_BACKLOG, whether SIGTERM is at its
//                               default and whether any signal is blocked
//   sleep <ready-file>          default signal handling, sleeps (at most 60 s)
//   term-exit2 <ready-file>     SIGTERM -> _exit(2), as every companion does
//   ignore-term <ready-file>    ignores SIGTERM (only SIGKILL ends it)
//   event-wait <name> <ms>      opens the event and waits: 0 signalled,
//                               1 time-out, 3 wait error, 4 ENOENT, 5 other
//   event-create-set <name>     creates the event and sets it (an earlier session)
//   notify ready|child <sent>   says it holds its listener (NotifyListening),
//                               or has a child of its own say it, creates
//                               the file <sent>, then sleeps
//   say <text> <sent>           sends <text> to NOTIFY_SOCKET, the same
// The ready file is created once the signal set-up is in place.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/handed_listener.h"
#include "platform/named_event.h"

namespace {

void OnTerm(int) { _exit(2); }

int WriteFile(const char* path, const std::string& text) {
  FILE* f = fopen(path, "w");
  if (!f) return 20;
  fputs(text.c_str(), f);
  return fclose(f) == 0 ? 0 : 21;
}

int SleepAfterReady(const char* ready) {
  if (WriteFile(ready, "ready") != 0) return 22;
  for (int i = 0; i < 600; ++i) usleep(100 * 1000);
  return 0;
}

// A datagram to NOTIFY_SOCKET, as the convention sends it.
int Say(const char* text) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path) return 30;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 31;
  const ssize_t n = sendto(fd, text, std::strlen(text), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  close(fd);
  return n < 0 ? 32 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::string mode = argv[1];
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "fds") {
    // Checked before anything of our own is opened.
    std::string list;
    for (int fd = 3; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) list += std::to_string(fd) + "\n";
    return WriteFile(argv[2], list);
  }
  if (mode == "handed") {
    std::string text;
    for (int fd = 3; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) text += std::to_string(fd) + "\n";
    const char* fds = std::getenv("LISTEN_FDS");
    const char* pid = std::getenv("LISTEN_PID");
    text += std::string("LISTEN_FDS=") + (fds ? fds : "none") + "\n";
    text += std::string("LISTEN_PID=") + (!pid ? "none" : std::atol(pid) == getpid() ? "self" : "other") + "\n";
    for (const char* name : {"LISTEN_FDNAMES", "LISTEN_BACKLOG"}) {
      const char* value = std::getenv(name);
      text += std::string(name) + "=" + (value ? value : "none") + "\n";
    }
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    text += std::string("SIGTERM ") + (term.sa_handler == SIG_DFL ? "default" : "changed") + "\n";
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    text += std::string("mask ") + (sigisemptyset(&blocked) ? "empty" : "not empty") + "\n";
    return WriteFile(argv[2], text);
  }
  if (mode == "argv") {
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    return WriteFile(argv[2], text);
  }
  if (mode == "sleep") return SleepAfterReady(argv[2]);
  if (mode == "term-exit2") {
    signal(SIGTERM, OnTerm);
    return SleepAfterReady(argv[2]);
  }
  if (mode == "ignore-term") {
    signal(SIGTERM, SIG_IGN);
    return SleepAfterReady(argv[2]);
  }
  if (mode == "notify" && argc >= 4) {
    if (std::strcmp(argv[2], "child") == 0) {
      const pid_t child = fork();
      if (child == 0) {
        cv::platform::NotifyListening();
        _exit(0);
      }
      waitpid(child, nullptr, 0);
    } else {
      cv::platform::NotifyListening();
    }
    return SleepAfterReady(argv[3]);
  }
  if (mode == "say" && argc >= 4) {
    if (const int error = Say(argv[2])) return error;
    return SleepAfterReady(argv[3]);
  }
  using cv::platform::NamedEvent;
  if (mode == "event-wait" && argc >= 4) {
    auto ev = NamedEvent::Open(argv[2]);
    if (!ev) return ev.error() == ENOENT ? 4 : 5;
    switch (ev->Wait(std::atoi(argv[3]))) {
      case NamedEvent::WaitResult::kSignalled:
        return 0;
      case NamedEvent::WaitResult::kTimeout:
        return 1;
      default:
        return 3;
    }
  }
  if (mode == "event-create-set") {
    auto ev = NamedEvent::Create(argv[2]);
    if (!ev) return 5;
    return ev->Set() ? 0 : 3;
  }
  return 101;
}
