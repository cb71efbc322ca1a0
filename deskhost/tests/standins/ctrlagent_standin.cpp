// ctrlagent_standin: stands in for ctrlagent where a test needs only that
// it runs: it says it holds the listener deskhost handed it, then stays.
//   ctrlagent_standin <ms> <program path> [switches...]
// It stays <ms> and ends with 0, or, with a negative <ms>, until it is ended
// (SIGTERM: 2). The path and switches are not read: they keep the command
// line of the script that ran it with exec, which tests look for.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/handed_listener.h"

namespace {
void EndWithTwo(int) { _exit(2); }
}  // namespace

int main(int argc, char** argv) {
  signal(SIGTERM, EndWithTwo);
  if (argc < 3) return 100;
  const long ms = std::strtol(argv[1], nullptr, 10);
  cv::platform::NotifyListening();
  if (ms < 0) {
    for (;;) pause();
  }
  cv::platform::SleepMs(static_cast<uint32_t>(ms));
  return 0;
}
