// deskhost: the server. Parses -h, -s and -x, keeps one copy running, and
// runs the server core until it is told to exit.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/program_util.h"
#include "deskhost/command_line.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/server_driver.h"
#include "deskhost/single_instance.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
  using namespace cv::deskhost;
  cv::platform::IgnoreSigpipe();
  // Termination signals (the session ending, Ctrl+C) end the program the way
  // the Exit command does. Blocked before any thread starts, so every thread
  // inherits the mask and only the watcher below takes them.
  const sigset_t signals = cv::TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // 1. The switches.
  CCommandLineInfoEx cmd;
  cmd.Parse(argc, argv);
  // 2. One running copy: another copy is handed the switches and this one ends.
  cv::platform::InstanceLock lock;
  if (!CheckSingleInstance(cmd, lock)) return 0;

  // The working files live in the state directory; companions inherit it.
  // Its logs name viewers and their addresses: a directory that cannot be
  // made the user's own private one is not used, and no other is.
  unsigned narrowed_from = 0;
  auto state_dir = cv::platform::StateDir(&narrowed_from);
  const int state_error = !state_dir ? state_dir.error() : ::chdir(state_dir->c_str()) != 0 ? errno : 0;
  if (state_error != 0) {
    std::fprintf(stderr, "deskhost: the state directory %s cannot be used: %s; deskhost does not start\n",
                 cv::platform::StateDirPath().c_str(),
                 state_error == EPERM ? "it is a symbolic link, not a directory, or not this user's own"
                                      : std::strerror(state_error));
    return 1;
  }
  if (narrowed_from != 0) {
    std::fprintf(stderr, "deskhost: the state directory %s was open to other users (mode %04o); it is now 0700\n",
                 state_dir->c_str(), narrowed_from);
  }
  // 4. The service's next start of deskhost is then a hidden one.
  WriteConsoleProfileInt("HideWidnow", 1);

  // 8. What the main window does for the core, until Exit or a signal.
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
