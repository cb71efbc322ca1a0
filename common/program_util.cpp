/*
 * Start-up helpers shared by the companion programs: strict integer parsing, turning SIGTERM,
 * SIGINT and SIGHUP into a call on an ordinary thread, the compiled-in version, and a server
 * logger under the state directory. Both signal helpers block the set before starting their
 * thread, so later threads inherit the mask.
 */
#include "common/program_util.h"

#include "common/logger.h"
#include "platform/paths.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace cv {

bool ParseInt(const char* text, long min, long max, long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // errno catches strtol's overflow (ERANGE), and *end must be the terminator, so "12x" fails
  // while "-5" passes only when min allows it.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void WatchTerminationSignals(std::function<void(int sig)> on_signal) {
  const sigset_t ending = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::thread([on_signal = std::move(on_signal), ending] {
    int sig = 0;
    // sigwait returns an error number rather than the signal, so a failed wait is simply retried.
    while (sigwait(&ending, &sig) != 0) {
    }
    on_signal(sig);
  }).detach();
}

TerminationWatcher::TerminationWatcher() : signals_(TerminationSignals()) {
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void TerminationWatcher::Start(std::function<void()> on_signal) {
  thread_ = std::thread([this, on_signal = std::move(on_signal)] {
    // Waits in slices so that Stop is seen.
    const timespec slice{0, 200 * 1000 * 1000};
    while (!done_) {
      // A wait that times out after 200 ms returns -1, so done_ is checked again; a signal returns
      // its positive number.
      if (sigtimedwait(&signals_, nullptr, &slice) > 0) {
        on_signal();
        return;
      }
    }
  });
}

void TerminationWatcher::Stop() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

std::array<unsigned, 4> VersionParts() {
  std::array<unsigned, 4> part{0, 0, 0, 0};
  // Fields sscanf cannot read keep their 0: "3.1" gives {3, 1, 0, 0}.
  std::sscanf(CV_VERSION_STRING, "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]);
  return part;
}

std::string VersionText() {
  const auto part = VersionParts();
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
  return text;
}

int AddProgramServerLogger(LoggerList& list, const char* tag, const char* file_name) {
  auto state_dir = platform::StateDir();
  const std::string log_path = (state_dir ? *state_dir : std::string(".")) + "/" + file_name;
  list.SetTag(tag);
  return list.AddServerLogger(log_path.c_str());
}

}  // namespace cv
