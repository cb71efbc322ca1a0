// deskhost_driver: deskhost's start and server core without the window, for
// the core's tests. Parses -h, -s and -x, keeps one copy running, and runs
// the server core until it is told to exit.
#include "common/program_util.h"
#include "deskhost/driver/server_driver.h"
#include "deskhost/startup.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
  using namespace cv::deskhost;
  cv::platform::IgnoreSigpipe();
  // Termination signals end the program the way the Exit command does.
  cv::TerminationWatcher ending;
  CCommandLineInfoEx cmd;
  cv::platform::InstanceLock lock;
  if (const int code = PrepareStart(argc, argv, cmd, lock); code >= 0) return code;

  ServerDriver driver(cmd.HasParam("h"));
  ending.Start([&driver] { driver.RequestExit(); });
  const int code = driver.Run();
  ending.Stop();
  return code;
}
