/*
 * Implements SystemEffects for this machine through LinuxSystemEffects, which opens a
 * screen-saver, session-lock and desktop-toggle handle once and forwards each call to them, to
 * deskhost's settings, firewall, mute, plug-in and dump helpers, or to Qt message boxes. Launch
 * targets must pass LaunchTargetAllowed before anything is run. Failures to run a command are only
 * logged and never reach the caller. The class lives in an anonymous namespace, so
 * MakeLinuxSystemEffects is the only way to obtain one.
 */
#include "deskhost/ui/system_effects.h"

#include <QMessageBox>
#include <QSystemTrayIcon>

#include "deskhost/server/diagnostic_dump.h"
#include "deskhost/server/firewall_entries.h"
#include "deskhost/server/plugin_notify.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/server/system_mute.h"
#include "platform/desktop_toggle.h"
#include "platform/detached_command.h"
#include "platform/screen_saver.h"
#include "platform/session_lock.h"

namespace cv::ui {

// Rejects the empty string, a leading '-', and any byte below 0x20 or equal to 0x7F; bytes from
// 0x80 up pass, so UTF-8 text is allowed. For example, "a\tb" fails on the tab and "-help" fails
// on its first byte.
bool LaunchTargetAllowed(const std::string& target) {
  if (target.empty() || target[0] == '-') return false;
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

namespace {

constexpr const char* kLogName = "CORLOServDlg";

class LinuxSystemEffects : public SystemEffects {
 public:
  // Each platform handle is opened once here. screen_saver_ and desktop_toggle_ may be empty, and
  // the methods using them check for that and then do nothing or answer false.
  LinuxSystemEffects()
      : screen_saver_(platform::ScreenSaver::Open()),
        session_lock_(platform::SessionLock::Open()),
        desktop_toggle_(platform::DesktopToggle::Open()) {}

  bool TrayAvailable() override { return QSystemTrayIcon::isSystemTrayAvailable(); }

  // Suspend holds or releases the saver. The idle count is reset only while holding, so each
  // keep-awake tick restarts it.
  void SetKeepAwake(bool on) override {
    if (!screen_saver_) return;
    screen_saver_->Suspend(on);
    if (on) screen_saver_->ResetIdle();
  }
  void NudgeControlKey() override {
    if (screen_saver_) screen_saver_->NudgeControlKey();
  }
  bool ScreenSaverRunning() override { return screen_saver_ && screen_saver_->Running(); }
  void StartScreenSaver() override {
    if (screen_saver_) screen_saver_->Activate();
  }
  // Splits the LockCommand setting, or kDefaultLockCommand when it is unset, into arguments and
  // runs them detached; a failure to run is only logged.
  void LockWorkstation() override {
    const auto argv = platform::SplitCommandLine(
        deskhost::GetConsoleProfileString(deskhost::setting::kLockCommand, kDefaultLockCommand));
    const auto status = platform::RunDetached(argv);
    if (!status.ok()) DH_LOGF(kLogName, LOG_WARNING, "the lock command cannot be run: %d", status.error);
  }
  bool SessionLocked() override { return session_lock_->Locked(); }
  // Without a window manager that offers it, nothing is shown or hidden.
  void ToggleDesktop() override {
    if (desktop_toggle_) desktop_toggle_->Toggle();
  }

  // A refused target is logged through PrintableText and not opened; an allowed one goes to
  // xdg-open as a single argument.
  void OpenLaunchTarget(const std::string& target) override {
    if (!LaunchTargetAllowed(target)) {
      DH_LOGF(kLogName, LOG_WARNING, "launch target not opened: \"%s\"",
              deskhost::PrintableText(target.c_str()).c_str());
      return;
    }
    const auto status = platform::RunDetached({"xdg-open", target});
    if (!status.ok()) DH_LOGF(kLogName, LOG_WARNING, "xdg-open cannot be run: %d", status.error);
  }
  void NotifyPlugins(int connected) override { plugins_.Start(connected); }

  void AddFirewallExceptions() override { deskhost::AddFirewallExceptions(); }
  void WriteDiagnosticDump() override {
    deskhost::DumpEventLog("Application", "Application.txt");
    deskhost::DumpEventLog("System", "System.txt");
    deskhost::DumpSystemInfo();
  }

  // A failing query (nonzero result) gives -1; otherwise any nonzero muted flag becomes 1.
  int MuteState() override {
    int muted = 0;
    return deskhost::GetSystemMuteState(&muted) == 0 ? (muted ? 1 : 0) : -1;
  }
  void SetMute(bool muted) override { deskhost::SetSystemMuteState(muted ? 1 : 0); }

  void Inform(QWidget* owner, const QString& caption, const QString& text) override {
    QMessageBox::information(owner, caption, text);
  }
  bool Ask(QWidget* owner, const QString& caption, const QString& text) override {
    return QMessageBox::question(owner, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }

 private:
  std::unique_ptr<platform::ScreenSaver> screen_saver_;
  std::unique_ptr<platform::SessionLock> session_lock_;
  std::unique_ptr<platform::DesktopToggle> desktop_toggle_;
  deskhost::PluginNotifier plugins_;
};

}  // namespace

std::unique_ptr<SystemEffects> MakeLinuxSystemEffects() { return std::make_unique<LinuxSystemEffects>(); }

}  // namespace cv::ui
