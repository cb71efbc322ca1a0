/*
 * Runs the server core without a window. Run starts the log server, builds the CMonitor and opens
 * the command socket. When a usable password hash is stored and AutoStart is not off, it binds the
 * control port through SetMonitorPort. It then polls exit_ until an Exit command or RequestExit
 * sets it, and tears down in reverse order: commands, then the CMonitor, then the log server. The
 * ControlEvents overrides and the netbridge callback run on the core's threads and only log; they
 * reach the core through core_, which Run clears once the CMonitor has shut down.
 */
#include "deskhost/driver/server_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/wire_control_port.h"
#include "deskhost/server/account_cipher.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/settings_store.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace cv::deskhost {

namespace {

// How often Run's wait loop looks at exit_, so an exit request is seen within about this many
// milliseconds.
constexpr int kExitPollMs = 200;

}  // namespace

// Listens on every local address with a backlog of 5. A port outside 1..65535, such as 0 or 70000,
// gives EINVAL without any attempt.
int ProbeControlPort(int port) {
  if (port < 1 || port > 65535) return EINVAL;
  auto s = platform::Socket::Listen("0.0.0.0", static_cast<uint16_t>(port), 5);
  return s.ok() ? 0 : s.error();
}

// Copies the stored 20-byte hash for the core. Returns false when no usable hash is stored, so the
// core has no password to check against.
bool ServerDriver::GetPasswordHash(uint8_t hash[20]) {
  const auto stored = ReadStoredPasswordHash();
  if (!stored) return false;
  std::memcpy(hash, stored->data(), stored->size());
  return true;
}

void ServerDriver::OnSessionState(const SessionState& state) {
  // Reads core_ once, so the check and the use below see the same pointer; null means the
  // CMonitor's shutdown has ended and nothing is logged.
  CMonitor* core = core_;
  if (!core) return;
  // State 1 is logged as a connect. Any other state is logged as a disconnect only while the core
  // still runs, so ends during shutdown go unlogged.
  if (state.state == 1) {
    // Called with the session lock held: the name and target may be read.
    const ControlManager& control = core->control();
    // Bit 0 of mandatory_features is what the line reports as input only.
    DH_LOGF("CORLOServDlg::OnSessionStateChanged", LOG_INFO,
            "viewer connected: %s (%s), input only %d, launch target \"%s\"",
            PrintableText(control.client_name()).c_str(), DeviceWord(state.device_type), state.mandatory_features & 1,
            PrintableText(control.launch_target()).c_str());
  } else if (core->running()) {
    DH_LOGF("CORLOServDlg::OnSessionStateChanged", LOG_INFO, "viewer disconnected");
  }
}

void ServerDriver::OnNetbridgeStatus(void*, const PipeStatusRecord& status) {
  // Only 2 and -1 mean something to the user interface.
  if (status.status == kNetbridgeStatusLoggedIn) {
    DH_LOGF("CORLOServDlg::OnNetbridgeStatus", LOG_INFO, "netbridge logged in");
  } else if (status.status == kNetbridgeStatusFailed) {
    DH_LOGF("CORLOServDlg::OnNetbridgeStatus", LOG_INFO, "netbridge failed: %d \"%s\"", status.value,
            PrintableText(status.text.c_str()).c_str());
  }
}

// The e-mail is read first because the decryption key is built from it. A missing or empty stored
// value leaves the password empty; a value that fails to decrypt also leaves it empty and logs a
// warning.
void ServerDriver::LoadProxyAccount(std::string* email, std::string* password) {
  *email = GetConsoleProfileString(setting::kProxyMail, "");
  password->clear();
  std::vector<uint8_t> stored;
  if (!GetConsoleProfileBinary(setting::kProxyPassword, &stored) || stored.empty()) return;
  if (auto plain = DecryptAccountPassword(*email, stored)) {
    *password = std::move(*plain);
  } else {
    DH_LOGC(LOG_WARNING, "the stored account password cannot be read");
  }
}

bool ServerDriver::SetMonitorPort() {
  // Returns true at once when the CMonitor already serves. Otherwise the configured port (default
  // kDefaultControlPort) is probed before the core gets it, so an unbindable port stops here with
  // a message.
  if (monitor_->running()) return true;
  const int port = static_cast<int>(GetConsoleProfileInt(setting::kPort, kDefaultControlPort));
  if (const int why = ProbeControlPort(port); why != 0) {
    DH_LOGC(LOG_ERROR, "port %d is not reachable, the server is not started: %s", port, std::strerror(why));
    std::fprintf(stderr, "deskhost: port %d cannot be bound; the server is stopped\n", port);
    return false;
  }
  ControlManager& control = monitor_->control();
  control.SetPort(port);
  control.SetEvents(this);
  std::string email, password;
  LoadProxyAccount(&email, &password);
  // After the netbridge has the password, the local copy's bytes are wiped, so the string holds no
  // clear text past this point.
  control.netbridge().SetServerAccount(email, password);
  ::explicit_bzero(password.data(), password.size());
  control.netbridge().SetStatusCallback(&ServerDriver::OnNetbridgeStatus, this);
  // When FirstTimeMonitor is unset or 1, the CMonitor starts with 1 and the flag is written as 0.
  // Later runs therefore start with 0, and the flag is written whatever Start returns.
  const uint32_t first = GetConsoleProfileInt(setting::kFirstTimeMonitor, 1);
  int result;
  if (first == 1) {
    result = monitor_->Start(1);
    WriteConsoleProfileInt(setting::kFirstTimeMonitor, 0);
  } else {
    result = monitor_->Start(0);
  }
  if (result != 0) {
    std::fprintf(stderr, "deskhost: the control port %d cannot be served; the server is stopped\n", port);
    return false;
  }
  std::fprintf(stderr, "deskhost: serving viewers on port %d\n", port);
  return true;
}

void ServerDriver::RequestExit() { exit_ = true; }

int ServerDriver::Run() {
  // The log server comes first, so that the core finds the pipe.
  log_server_ = std::make_unique<LogServer>();
  log_server_->Init();
  log_server_->Start();
  monitor_ = std::make_unique<CMonitor>();
  core_ = monitor_.get();
  monitor_->Init();

  // Exit only sets exit_. Restore returns the previous visibility and marks the window visible, so
  // a second restore returns true. No natmap handler is given.
  commands_.Start({[this] { exit_ = true; }, [this] { return visible_.exchange(true); }, nullptr});

  // The server starts when a password is stored and AutoStart is on.
  uint32_t auto_start = GetConsoleProfileInt(setting::kAutoStart, kProfileUnset);
  // An unset AutoStart counts as on and is written back as 1, so later runs see an explicit value.
  if (auto_start == kProfileUnset) {
    auto_start = 1;
    WriteConsoleProfileInt(setting::kAutoStart, 1);
  }
  // A missing password is checked before AutoStart. SetMonitorPort reports its own failures.
  if (!ReadStoredPasswordHash()) {
    DH_LOGC(LOG_INFO, "no password is stored, the server is not started");
    std::fprintf(stderr, "deskhost: no password is stored; the server is stopped\n");
  } else if (auto_start == 0) {
    DH_LOGC(LOG_INFO, "AutoStart is off, the server is not started");
    std::fprintf(stderr, "deskhost: AutoStart is off; the server is stopped\n");
  } else {
    SetMonitorPort();
  }

  // The wait is sliced so that an exit request is seen however it comes.
  while (!exit_) platform::SleepMs(kExitPollMs);
  // Stopped first, waiting for its thread, so no command handler runs during the teardown below.
  commands_.Stop();

  // The server stops and its sessions end before the log server, which
  // stops last.
  monitor_->Shutdown();
  // Cleared after Shutdown has ended the sessions and before the CMonitor is destroyed, so a late
  // callback finds null instead of a freed object.
  core_ = nullptr;
  monitor_.reset();
  log_server_->Stop();
  log_server_.reset();
  return 0;
}

}  // namespace cv::deskhost
