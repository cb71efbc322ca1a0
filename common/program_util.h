#pragma once
// Small helpers that every companion program's start-up needs alike.
#include <signal.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace cv {

class LoggerList;

// A whole decimal number in [min, max]; false for anything else (empty text,
// trailing characters, overflow).
bool ParseInt(const char* text, long min, long max, long* out);

// The signals that end a program: SIGTERM is deskhost's "end with code 2";
// an interrupt or hang-up at a terminal ends it the same orderly way.
sigset_t TerminationSignals();
// Blocks those signals in the calling thread, and so in every thread it
// starts from now on, and starts a detached thread that waits for one and
// calls `on_signal` with it there (an ordinary thread, not a signal handler:
// it may hold what it needs); `on_signal` ends the program.
void WatchTerminationSignals(std::function<void(int sig)> on_signal);

// For a program that stops the orderly way on those signals and then returns
// from main. Made before any thread starts: it blocks them in the calling
// thread, so every thread inherits the mask. From Start on, a thread of its
// own waits for one and calls `on_signal` once; Stop (or the destructor)
// ends that thread within a fraction of a second.
class TerminationWatcher {
 public:
  TerminationWatcher();
  ~TerminationWatcher() { Stop(); }
  TerminationWatcher(const TerminationWatcher&) = delete;
  TerminationWatcher& operator=(const TerminationWatcher&) = delete;

  void Start(std::function<void()> on_signal);
  void Stop();

 private:
  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The version compiled in, as four numbers (missing parts are 0) and as
// "a.b.c.d": the product and every file carry this one version.
std::array<unsigned, 4> VersionParts();
std::string VersionText();

// A companion's server logger: tag set, log path "<state dir>/<file_name>"
// (only its directory counts: debug.dvm is looked for there). The result is
// the back end's; a program without a log server simply logs nowhere.
int AddProgramServerLogger(LoggerList& list, const char* tag, const char* file_name);

}  // namespace cv
