// bootwatch: the launcher service. With -i, -u, -x or -r it installs,
// removes, stops or starts its systemd unit; run by systemd it starts
// deskhost in the console user's session.
#include "bootwatch/service.h"

int main(int argc, char** argv) {
  // 1. Nothing to initialise for the frame itself.
  // 2. The one service object.
  cv::bootwatch::CWindowsService service;
  // 3. An option: 0 when it did what was asked, else 1. The status's 1066
  // would be seen as 42 (exit codes are 8 bits) either way, so a script
  // could not tell a refused install from a done one.
  if (argc >= 2 && service.ParseOptions(argc, argv)) return service.option_succeeded() ? 0 : 1;
  // 4. The service run.
  service.StartService();
  service.DebugLog("WindowsService.StartService() return");
  // 5. 0 after a service run, 1066 (seen as 42) when the dispatcher failed.
  return static_cast<int>(service.status().dwWin32ExitCode);
}
