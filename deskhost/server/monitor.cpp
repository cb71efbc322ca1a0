#include "deskhost/server/monitor.h"

#include <unistd.h>

#include <string>

#include "deskhost/server/server_log.h"

namespace cv::deskhost {

CMonitor::CMonitor()
    : media_(std::make_unique<MediaManager>()), control_(std::make_unique<ControlManager>(media_.get())) {}

CMonitor::~CMonitor() {
  control_->Stop();
  control_->Cleanup();
  control_.reset();
  media_->Stop();
  media_->ClearRunning();
  media_.reset();
  // The core's last record: the log server, which stops after the core,
  // has served it to the end.
  DH_LOGC(LOG_INFO, "==== monitor exit ====");
}

int CMonitor::Init() {
  // Only the directory of the path is used: it is where debug.dvm is looked for.
  char cwd[4096] = {};
  std::string path = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  path += "/monitor_log.txt";
  LoggerList& log = ServerLog();
  if (log.size() == 0) {
    log.SetTag("monitor");
    log.AddServerLogger(path.c_str());
  }
  DH_LOGC(LOG_INFO, "==== monitor start ====");
  control_->Init();
  return 0;
}

int CMonitor::Start(int first) {
  if (running_) {
    DH_LOGC(LOG_DEBUG, "monitor is running, just return");
    return -1;
  }
  if (control_->Start(first) == 0) {
    running_ = true;
    DH_LOGC(LOG_INFO, "monitor is running...");
    return 0;
  }
  DH_LOGC(LOG_ERROR, "socket init fail");
  return -1;
}

int CMonitor::Stop() {
  if (!running_) {
    DH_LOGC(LOG_DEBUG, "monitor is not running, just return");
    return 0;
  }
  const int result = control_->Stop();
  running_ = false;
  return result;
}

void CMonitor::Shutdown() {
  Stop();
  // A session still running on its connection thread notices the stop
  // within a moment and reports its end: that must reach an owner that
  // still exists, never one half gone.
  control_->WaitForConnections();
  control_->SetEvents(nullptr);
}

}  // namespace cv::deskhost
