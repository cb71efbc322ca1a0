#include "deskhost/ui/server_core.h"

#include <cstring>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/log_server.h"
#include "deskhost/server/monitor.h"

namespace cv::ui {
namespace {

class MonitorCore : public ServerCore, private deskhost::ControlEvents {
 public:
  MonitorCore() {
    // The log server runs before anything logs; its failures only mean no log file.
    log_server_ = std::make_unique<LogServer>();
    log_server_->Init();
    log_server_->Start();
    monitor_ = std::make_unique<deskhost::CMonitor>();
    monitor_->Init();
    monitor_->control().SetEvents(this);
  }
  ~MonitorCore() override {
    // Sessions still ending report it now, while the monitor they ask
    // about and the window's callbacks exist; then nothing calls back.
    monitor_->Shutdown();
    monitor_.reset();
    log_server_->Stop();
    log_server_.reset();
  }

  int Start(int first) override { return monitor_->Start(first); }
  int Stop() override { return monitor_->Stop(); }
  bool IsRunning() const override { return monitor_->running(); }
  void SetPort(int port) override { monitor_->control().SetPort(port); }
  void SetAccount(const std::string& email, const std::string& password) override {
    monitor_->control().netbridge().SetServerAccount(email, password);
  }
  // Both are set before a start: the core asks and reports only while it runs.
  void SetPasswordHashProvider(PasswordHashProvider provider, void* user) override {
    hash_provider_ = provider;
    hash_user_ = user;
  }
  void SetSessionCallback(SessionCallback callback, void* user) override {
    session_callback_ = callback;
    session_user_ = user;
  }
  void SetNetbridgeStatusCallback(NetbridgeStatusCallback callback, void* user) override {
    monitor_->control().netbridge().SetStatusCallback(callback, user);
  }
  void RestartNetbridge(const std::string& email, const std::string& password, int port) override {
    monitor_->control().RestartNetbridge(email, password, port);
  }
  std::string ViewerName() const override { return monitor_->control().ClientNameCopy(); }
  std::string LaunchTargetInCallback() const override {
    const char* target = monitor_->control().launch_target();
    return std::string(target, strnlen(target, AuthRequest::kTargetLength));
  }

 private:
  // The core's events, passed on to the window's callbacks.
  void OnSessionState(const deskhost::SessionState& state) override {
    if (!session_callback_) return;
    const SessionState window_state{state.state, state.device_type, state.mandatory_features};
    session_callback_(session_user_, &window_state);
  }
  bool GetPasswordHash(uint8_t hash[20]) override { return hash_provider_ && hash_provider_(hash_user_, hash); }

  PasswordHashProvider hash_provider_ = nullptr;
  void* hash_user_ = nullptr;
  SessionCallback session_callback_ = nullptr;
  void* session_user_ = nullptr;
  std::unique_ptr<LogServer> log_server_;
  std::unique_ptr<deskhost::CMonitor> monitor_;
};

}  // namespace

std::unique_ptr<ServerCore> MakeMonitorCore() { return std::make_unique<MonitorCore>(); }

}  // namespace cv::ui
