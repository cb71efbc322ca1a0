#pragma once
// bootwatch's service frame: the options that install, remove, start and stop
// the systemd unit, the service's run loop and its control handler.
//
// Stand-ins: the service manager is systemd (status reports through
// sd_notify: READY=1 for running, STOPPING=1 for stop pending); the stop
// control is SIGTERM, the shutdown control logind's PrepareForShutdown;
// session changes come from logind; the user-defined controls arrive on the
// control socket (see platform/service_control.h).
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bootwatch/sessions.h"

namespace cv::bootwatch {

// Service states as the service reports them.
enum ServiceState : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
};

inline constexpr uint32_t kErrorServiceSpecificError = 1066;
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kControlSessionChange = 14;
inline constexpr uint32_t kFirstUserControl = 128;
inline constexpr uint32_t kLastUserControl = 255;

struct SERVICE_STATUS {
  uint32_t dwServiceType = 0x110;
  uint32_t dwCurrentState = SERVICE_STOPPED;
  uint32_t dwControlsAccepted = 0x85;
  uint32_t dwWin32ExitCode = kErrorServiceSpecificError;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

class CWindowsService {
 public:
  CWindowsService();
  virtual ~CWindowsService();
  CWindowsService(const CWindowsService&) = delete;
  CWindowsService& operator=(const CWindowsService&) = delete;

  // 1 when the first argument was one of -i, -u, -x, -r (any letter case);
  // option_succeeded() then tells whether it did what was asked.
  int ParseOptions(int argc, char** argv);
  bool option_succeeded() const { return option_succeeded_; }

  // The dispatcher: runs ServiceMain on a service thread and the control
  // handler on this one until the service stopped. False when it cannot run
  // (not started by the service manager, or its sources cannot be opened).
  bool StartService();

  void ServiceMain();
  // `sessions`, for a session change, is the snapshot the event came from:
  // its console session is the one the event's start or exit goes to.
  uint32_t HandlerEx(uint32_t control, uint32_t event_type, const SessionSnapshot* sessions = nullptr);
  void Run();

  // One debug line on standard error (the journal), under the lock.
  void DebugLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Starts the server program as the console user with one switch
  // (" -h", " -s", " -x"); nonzero when a process was started. The console
  // session is taken from `sessions` when given, else read afresh.
  int LaunchServer(const char* command, const SessionSnapshot* sessions = nullptr);

  // The service manager's side (systemd unit and systemctl).
  bool IsInstalled();
  bool Install();
  bool Uninstall();
  bool StartViaScm();
  bool StopViaScm();

  const SERVICE_STATUS& status() const { return status_; }
  void set_sessions(SessionProvider* sessions) { sessions_ = sessions; }

 private:
  void SetStatus(uint32_t state);
  void ReportStatus();
  bool Initialize();

  SERVICE_STATUS status_;
  std::string service_name_ = "bootwatch";
  std::string display_name_ = "Corvantel\u00ae Vuruze Service";
  std::atomic<int> running_{0};
  std::recursive_timed_mutex lock_;
  int last_error_ = 0;
  bool option_succeeded_ = false;
  // Why Install would not install this program ("" when it was not that).
  std::string install_refusal_;

  // The run loop's once-a-second wait, cut short by a stop.
  std::mutex wake_lock_;
  std::condition_variable wake_;

  SessionProvider* sessions_ = nullptr;
  // The most recent console session LaunchServer used.
  std::optional<LoginSession> last_console_session_;

  // The copies this service started that have not ended yet. The process
  // table alone cannot tell: a copy being started (a start that went on
  // without the lock) is not in it yet, and a leaving exit copy is in it but
  // is no running server.
  struct Child {
    uint64_t start;  // which LaunchServer call started it
    pid_t pid;       // 0 while it is being started
    uid_t uid;
    bool server;  // a start or show copy of a program named like the server
  };
  // Drops the children that have ended; the live ones of `uid`. Under
  // children_lock_.
  std::vector<Child> LiveChildren(uid_t uid);
  std::mutex children_lock_;
  std::vector<Child> children_;
  uint64_t next_start_ = 0;
};

}  // namespace cv::bootwatch
