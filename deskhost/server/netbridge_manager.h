#pragma once
// netbridge's process and pipe. While the server runs and an account is
// stored, deskhost serves the pipe cvr_netbridge_orloserver, starts netbridge
// beside itself, sends it START (account, password, host name, the four
// loopback endpoints of its ports) and reads STATUS records until the link
// ends; then netbridge is ended with code 2. A watchdog starts a new link
// while none runs.
//
// One object, owned by the ControlManager: the server's copy of the account,
// the current link and the lock (the "netbridge" mutex) that guards both.
// Each link has a thread of its own that alone reads and writes its pipe:
// others ask it to write STOP.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/wire_netbridge.h"

namespace cv::deskhost {

inline constexpr const char* kNetbridgeProgram = "netbridge";
inline constexpr const char* kNetbridgePipeName = "cvr_netbridge_orloserver";

// Called with each STATUS payload that reaches the user interface (status 2
// and -1 from the pipe; 2, or -1 with 15 or 16, from Start on the caller's
// thread).
using NetbridgeStatusCallback = void (*)(void* user, const PipeStatusRecord& status);

class NetbridgeManager {
 public:
  static constexpr const char* kLogClass = "NetbridgeManager";
  static constexpr size_t kEmailLength = 64;     // with its NUL
  static constexpr size_t kPasswordLength = 60;  // with its NUL
  static constexpr size_t kRecordBufferSize = 4096;
  // The watchdog's sleeps while a link runs and while none does.
  static constexpr int kWatchRunningMs = 10000;
  static constexpr int kWatchIdleMs = 5000;
  // A link's waits wake this often to see whether netbridge still runs and
  // whether it is asked to stop.
  static constexpr int kLinkWakeMs = 200;
  // netbridge must connect within this time.
  static constexpr int kConnectTimeoutMs = 30000;
  // After STOP, netbridge has this long to log out and close its end.
  static constexpr int kStopGraceMs = 5000;

  NetbridgeManager() = default;
  // Asks every link to stop and waits for them and the watchdog.
  ~NetbridgeManager();
  NetbridgeManager(const NetbridgeManager&) = delete;
  NetbridgeManager& operator=(const NetbridgeManager&) = delete;

  void SetStatusCallback(NetbridgeStatusCallback cb, void* user);
  // Where netbridge is started from; empty (default): deskhost's own directory.
  void SetProgramDir(const std::string& dir);

  // The server's copy of the account, set by the user interface before the
  // server starts (at most 63 and 59 bytes are kept).
  void SetServerAccount(const std::string& email, const std::string& password);

  // The link's own account and port (at most 63 and 59 bytes).
  void SetAccount(const std::string& email, const std::string& password, int port);
  // Reports "logged" when a link runs, 15 or 16 for an empty account, else
  // starts a link on a thread of its own.
  void Start();
  // Asks the current link to write STOP and end; running is cleared at once.
  void WriteStop();
  bool running() const;

  // ControlManager::Start's step: under the lock, the server's account and
  // `port` become the link's and a link is started.
  void StartWithServerAccount(int port);
  // NetbridgeMonitorThread, while `server_running` holds; `port` is read at
  // each restart.
  void StartMonitor(std::function<bool()> server_running, std::function<int()> port);
  // Ends the watchdog at once and waits for it.
  void StopMonitor();
  // ControlManager::RestartNetbridge.
  void Restart(const std::string& email, const std::string& password, int port);
  // STOP to the current link, then waits for every link thread.
  void Shutdown();

 private:
  struct Link;
  struct LinkRun;
  void LaunchNetbridge(std::shared_ptr<Link> link);
  // STATUS records until the link ends or netbridge reports failure.
  void ReadStatuses(LinkRun& run);
  // Logs a status and hands 2 and -1 to the callback; false for -1.
  bool TakeStatus(const PipeStatusRecord& status);
  void MonitorThread(std::function<bool()> server_running, std::function<int()> port);
  void Report(int32_t status, int32_t value, const char* text);
  void JoinEndedLinks();

  std::mutex account_lock_;  // the "netbridge" mutex
  std::string server_email_;
  std::string server_password_;

  mutable std::mutex lock_;  // everything below
  std::string email_;
  std::string password_;
  int port_ = 0;
  std::string program_dir_;
  NetbridgeStatusCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  std::shared_ptr<Link> current_;
  std::list<std::pair<std::shared_ptr<Link>, std::thread>> links_;

  std::mutex monitor_lock_;
  std::condition_variable monitor_wake_;
  bool monitor_stop_ = false;
  std::thread monitor_;
};

}  // namespace cv::deskhost
