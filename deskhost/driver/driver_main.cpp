// deskhost_driver: deskhost's start and server core without the window, for
// the core's tests. Parses -h, -s and -x, keeps one copy running, and runs
// the server core until it is told to exit.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "common/program_util.h"
#include "deskhost/driver/server_driver.h"
#include "deskhost/startup.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
  using namespace cv::deskhost;
  cv::platform::IgnoreSigpipe();
  // Termination signals end the program the way the Exit command does.
  // Blocked before any thread starts, so only the watcher below takes them.
  const sigset_t signals = cv::TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  CCommandLineInfoEx cmd;
  cv::platform::InstanceLock lock;
  if (const int code = PrepareStart(argc, argv, cmd, lock); code >= 0) return code;

  ServerDriver driver(cmd.HasParam("h"));
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const timespec slice{0, 200 * 1000 * 1000};
    while (!done) {
      if (sigtimedwait(&signals, nullptr, &slice) > 0) {
        driver.RequestExit();
        return;
      }
    }
  });
  const int code = driver.Run();
  done = true;
  watcher.join();
  return code;
}
