// netbridge: deskhost's Internet peer bridge. Takes the account from
// deskhost's pipe, runs the XMPP session on the main thread and reports its
// progress back as STATUS records. One process serves one login.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "common/program_util.h"
#include "netbridge/bridge/deskshare.h"
#include "netbridge/bridge/log_setup.h"
#include "netbridge/bridge/pipe_client.h"
#include "netbridge/bridge/proxy.h"
#include "platform/socket.h"

namespace {

// SIGTERM is deskhost's "end with code 2"; an interrupt or hang-up ends the
// program with the code a signal death would have shown.
void EndOnSignal(int sig) {
  std::fflush(stdout);
  _exit(sig == SIGTERM ? 2 : (128 + sig) & 0xFF);
}

}  // namespace

int main() {
  using namespace cv::netbridge;
  cv::platform::IgnoreSigpipe();
  cv::WatchTerminationSignals(EndOnSignal);

  // logging.ini is read and the log file opened before anything can log.
  LogSetup log_setup(nullptr);
  PipeClient pipe;
  CVR_DeskShare share;
  Proxy proxy(&pipe, &share, &share);
  share.SetSink(&proxy);
  share.SetMediaCallbacks(proxy.control_data_callback(), proxy.channel_state_callback());
  pipe.SetSession(&proxy);
  std::thread reader(&PipeClient::PipeReaderThread, &pipe);
  // Nothing to do until deskhost's START (or the pipe failing) arrives.
  pipe.WaitStart();
  // The login runs on this thread until its loop quits; an empty host name
  // does not stop it.
  const LoginRecord login = pipe.login();
  if (!login.account.empty() && !login.password.empty()) {
    share.Start(login.account.c_str(), login.password.c_str(), login.host_name.c_str());
  }
  // The Proxy's threads go before the pipe they report through.
  proxy.Shutdown();
  pipe.Shutdown();
  reader.join();
  return 0;
}
