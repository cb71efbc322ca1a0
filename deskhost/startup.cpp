#include "deskhost/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "deskhost/server/firewall_entries.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/single_instance.h"
#include "platform/paths.h"

namespace cv::deskhost {

int PrepareStart(int argc, char** argv, CCommandLineInfoEx& cmd, platform::InstanceLock& lock) {
  // 1. The switches.
  cmd.Parse(argc, argv);
  // 2. One running copy: another copy is handed the switches and this one ends.
  if (!CheckSingleInstance(cmd, lock)) return 0;

  // The working files live in the state directory; companions inherit it.
  // Its logs name viewers and their addresses: a directory that cannot be
  // made the user's own private one is not used, and no other is.
  unsigned narrowed_from = 0;
  auto state_dir = platform::StateDir(&narrowed_from);
  const int state_error = !state_dir ? state_dir.error() : ::chdir(state_dir->c_str()) != 0 ? errno : 0;
  if (state_error != 0) {
    std::fprintf(stderr, "deskhost: the state directory %s cannot be used: %s; deskhost does not start\n",
                 platform::StateDirPath().c_str(),
                 state_error == EPERM ? "it is a symbolic link, not a directory, or not this user's own"
                                      : std::strerror(state_error));
    return 1;
  }
  if (narrowed_from != 0) {
    std::fprintf(stderr, "deskhost: the state directory %s was open to other users (mode %04o); it is now 0700\n",
                 state_dir->c_str(), narrowed_from);
  }
  // 4. The service's next start of deskhost is then a hidden one.
  WriteConsoleProfileInt(setting::kHideWindow, 1);
  // The firewall entries start clean: removed, then added while the firewall
  // is on (the main window adds missing ones again every 5 s).
  RemoveFirewallExceptions();
  AddFirewallExceptions();
  return -1;
}

}  // namespace cv::deskhost
