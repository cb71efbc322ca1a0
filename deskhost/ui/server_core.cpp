#include "deskhost/ui/server_core.h"

#include <cstring>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/log_server.h"
#include "deskhost/server/monitor.h"

namespace cv::ui {
namespace {

class MonitorCore : public ServerCore {
 public:
  MonitorCore() {
    // The log server runs before anything logs; its failures only mean no log file.
    log_server_ = std::make_unique<LogServer>();
    log_server_->Init();
    log_server_->Start();
    monitor_ = std::make_unique<deskhost::CMonitor>();
    monitor_->Init();
  }
  ~MonitorCore() override {
    monitor_->Stop();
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
  void SetPasswordHashProvider(PasswordHashProvider provider, void* user) override {
    monitor_->control().SetPasswordHashProvider(provider, user);
  }
  // Set before a start, as the core's own callback is: the core reads both
  // only while it runs.
  void SetSessionCallback(SessionCallback callback, void* user) override {
    session_callback_ = callback;
    session_user_ = user;
    monitor_->control().SetSessionCallback(callback ? &MonitorCore::ForwardSession : nullptr, this);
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
  // The core's session record as the window's.
  static void ForwardSession(void* user, const deskhost::SessionState* state) {
    auto* self = static_cast<MonitorCore*>(user);
    const SessionState window_state{state->state, state->device_type, state->mandatory_features};
    self->session_callback_(self->session_user_, &window_state);
  }

  SessionCallback session_callback_ = nullptr;
  void* session_user_ = nullptr;
  std::unique_ptr<LogServer> log_server_;
  std::unique_ptr<deskhost::CMonitor> monitor_;
};

}  // namespace

std::unique_ptr<ServerCore> MakeMonitorCore() { return std::make_unique<MonitorCore>(); }

}  // namespace cv::ui
