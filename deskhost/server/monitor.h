#pragma once
// The server core's owner: one MediaManager and one ControlManager. The
// user interface (or, until it exists, deskhost's driver) creates it, starts
// and stops it, and destroys it when it ends.
#include <atomic>
#include <memory>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/media_manager.h"

namespace cv::deskhost {

class CMonitor {
 public:
  static constexpr const char* kLogClass = "CMonitor";

  CMonitor();
  ~CMonitor();
  CMonitor(const CMonitor&) = delete;
  CMonitor& operator=(const CMonitor&) = delete;

  // Registers deskhost's own log back end (tag "monitor") and initialises
  // the ControlManager. Always 0.
  int Init();
  // 0, or -1 when already running or the control port cannot be served.
  int Start(int first);
  // The result of ControlManager::Stop, or 0 when not running.
  int Stop();
  // The owner's last step before the callbacks' target goes: stops the
  // server and waits until every connection thread has ended, each
  // session's end reported; nothing is reported after it returns.
  void Shutdown();

  // Read by the core's callbacks on session threads as well.
  bool running() const { return running_; }
  ControlManager& control() { return *control_; }
  MediaManager& media() { return *media_; }

 private:
  std::unique_ptr<MediaManager> media_;
  std::unique_ptr<ControlManager> control_;
  std::atomic<bool> running_{false};
};

}  // namespace cv::deskhost
