#pragma once
// Every effect of deskhost's window on the system, behind one interface: the
// window's tests use a recording fake; the program uses LinuxSystemEffects.
// Calls marked "any thread" may come from the core's threads; the rest come
// from the UI thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/address_watch.h"

class QString;
class QWidget;

namespace cv::ui {

class SystemEffects {
 public:
  virtual ~SystemEffects() = default;

  // A notification area exists to put the icon in.
  virtual bool TrayAvailable() = 0;

  // Keep-awake: the screen saver held off (true) or let go (false); each
  // call while held also restarts the idle count.
  virtual void SetKeepAwake(bool on) = 0;
  // A left Control key pressed and released.
  virtual void NudgeControlKey() = 0;
  virtual bool ScreenSaverRunning() = 0;
  virtual void StartScreenSaver() = 0;
  // Locks the session (the `LockCommand` setting).
  virtual void LockWorkstation() = 0;
  // The session shows its lock screen now (the login manager's hint; no
  // login manager: not locked).
  virtual bool SessionLocked() = 0;
  // Shows the desktop or brings the windows back (the window manager's
  // "show the desktop" mode).
  virtual void ToggleDesktop() = 0;

  // Any thread: opens a viewer's launch target (xdg-open, one argument).
  virtual void OpenLaunchTarget(const std::string& target) = 0;
  // Any thread: tells the plug-ins that a viewer came (1) or went (0).
  virtual void NotifyPlugins(int connected) = 0;

  // The firewall entries' 5-s tick.
  virtual void AddFirewallExceptions() = 0;
  // Alt+F1: the diagnostic dump into the current directory.
  virtual void WriteDiagnosticDump() = 0;

  // The mute of the default output: 1 muted, 0 not, -1 unknown.
  virtual int MuteState() = 0;
  virtual void SetMute(bool muted) = 0;

  // OK box owned by `owner`.
  virtual void Inform(QWidget* owner, const QString& caption, const QString& text) = 0;
  // Yes/No question owned by `owner`; true for Yes.
  virtual bool Ask(QWidget* owner, const QString& caption, const QString& text) = 0;
};

// The real effects on this machine's display, sound server and desktop.
std::unique_ptr<SystemEffects> MakeLinuxSystemEffects();

// The command line that locks the session unless `LockCommand` says another.
inline constexpr const char* kDefaultLockCommand = "loginctl lock-session";

// A launch target that may be opened: not empty, not starting with '-' (it
// would be read as an option). Printable text only.
bool LaunchTargetAllowed(const std::string& target);

}  // namespace cv::ui
