#pragma once
// A windowless deskhost for the core's tests (deskhost_driver): what the
// main window does for the core (the log server first and last, the
// CMonitor, the server start with the stored settings, the core's callbacks)
// and the command socket through which other copies reach this one. The
// callbacks log what they are told.
#include <atomic>
#include <memory>
#include <string>

#include "deskhost/server/log_server.h"
#include "deskhost/server/monitor.h"
#include "deskhost/command_server.h"

namespace cv::deskhost {

class ServerDriver : private ControlEvents {
 public:
  static constexpr const char* kLogClass = "CORLOServDlg";

  explicit ServerDriver(bool start_hidden) : visible_(!start_hidden) {}
  ServerDriver(const ServerDriver&) = delete;
  ServerDriver& operator=(const ServerDriver&) = delete;

  // Serves until an Exit command arrives or RequestExit is called; returns
  // the process exit code.
  int Run();
  // Ends Run from any thread (a termination signal).
  void RequestExit();

 private:
  bool SetMonitorPort();

  // The control port's events.
  bool GetPasswordHash(uint8_t hash[20]) override;
  void OnSessionState(const SessionState& state) override;
  static void OnNetbridgeStatus(void* user, const PipeStatusRecord& status);
  // LoadProxyAccount: the stored account e-mail and its decrypted password
  // (both empty when none is stored or it cannot be read).
  static void LoadProxyAccount(std::string* email, std::string* password);

  std::atomic<bool> visible_;
  std::atomic<bool> exit_{false};
  CommandServer commands_;
  std::unique_ptr<LogServer> log_server_;
  std::unique_ptr<CMonitor> monitor_;
  // What the core's callbacks use, on session threads; cleared once the
  // CMonitor's shutdown has ended them all.
  std::atomic<CMonitor*> core_{nullptr};
};

// 0 when `port` can be bound and listened on now (then closed again), else
// why not (an errno).
int ProbeControlPort(int port);

}  // namespace cv::deskhost
