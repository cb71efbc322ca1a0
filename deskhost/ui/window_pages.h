#pragma once
// What the main window asks of its five pages (Status, Settings, Security,
// Network, About). The pages are their own classes; this is the window's
// view of them, so that the window can be built and tested on its own.
#include <QString>
#include <memory>

class QWidget;

namespace cv::ui {

class PngStore;

class WindowPages {
 public:
  enum Index : int { kStatus = 0, kSettings = 1, kSecurity = 2, kNetwork = 3, kAbout = 4, kCount = 5 };

  virtual ~WindowPages() = default;

  // Creates the five pages as children of `window` (UI thread).
  virtual void Create(QWidget* window, const PngStore* store) = 0;
  virtual QWidget* page(int index) const = 0;

  // Status: 0 off, 1 on (with the addresses), 2 a viewer ("An %s is
  // controlling this computer"), 3 the port is not reachable.
  virtual void SetServerState(int state, const QString& device = {}) = 0;
  // The first address line of the list (filled when empty); "" for none.
  virtual QString FirstAddressText() = 0;
  // Any thread: builds the list again; no reader sees a half-built one.
  virtual void RefreshAddressList() = 0;
  virtual void ShowAddresses() = 0;
  virtual void SetPublicIpText(const QString& text) = 0;

  // Security: the first password is asked for.
  virtual void EnterFirstPasswordMode() = 0;

  // Settings: any thread (before the viewer's answer): the automatic mute.
  virtual void ApplyAutoMute(int connected, int features) = 0;
  // A check box's first-run default (1017 AutoStart, 1018 AutoMute, 1035 ScreenLock).
  virtual void SetDefaultCheck(int id, bool checked) = 0;
  // Start-up: the mute this program left on is taken back.
  virtual void RestoreMuteState() = 0;

  // Network.
  virtual void SetAccountEntryMode(bool on) = 0;
  virtual void ShowLoginResult(bool logged_in) = 0;
};

}  // namespace cv::ui
