// bootwatch: the launcher service. With -i, -u, -x or -r it installs,
// removes, stops or starts its systemd unit; run by systemd it starts
// deskhost in the console user's session.
#include "bootwatch/service.h"

int main(int argc, char** argv) {
  // 1. Nothing to initialise for the frame itself.
  // 2. The one service object.
  cv::bootwatch::CWindowsService service;
  // 3. An option, or 4. the service run.
  if (argc < 2 || !service.ParseOptions(argc, argv)) {
    service.StartService();
    service.DebugLog("WindowsService.StartService() return");
  }
  // 5. 1066 after an option or a failed dispatcher, 0 after a service run;
  // exit codes are 8 bits, so 1066 is seen as 42.
  return static_cast<int>(service.status().dwWin32ExitCode);
}
